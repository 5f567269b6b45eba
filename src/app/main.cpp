#include "app/main.h"

#include "app/flags.h"
#include "app/startup.h"
#include "app/version.h"
#include "sys/program/stdio.h"

namespace tervan::app {

int run(const std::string& program, const std::vector<std::string>& args) {
  ParsedFlags parsed = ParseFlags(program, args);
  if (parsed.exit_code >= 0) {
    sys::WriteStderr(parsed.output);
    return parsed.exit_code;
  }
  const Flags& f = parsed.flags;
  if (f.version) {
    sys::WriteStdout(std::string(kVersion) + "\n");
    return 0;
  }
  if (f.reap) return reaper();
  // Getting this far already shows that the binary loads.
  if (f.probe) return 0;
  return startup(f.cli);
}

}  // namespace tervan::app
