// The command line: any argument vector (NUL-separated in the input). The parser
// either goes on with no output, or stops with help (0) or a usage error (2).
#include "app/flags.h"
#include "check.h"

using namespace tervan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = fuzz::AsView(data, size);
  std::vector<std::string> args;
  for (size_t pos = 0; pos <= in.size();) {
    size_t end = in.find('\0', pos);
    if (end == std::string_view::npos) end = in.size();
    args.emplace_back(in.substr(pos, end - pos));
    pos = end + 1;
  }
  if (in.empty()) args.clear();
  auto p = app::ParseFlags("quillo-tervan.exe", args);
  FUZZ_CHECK(p.exit_code == -1 || p.exit_code == 0 || p.exit_code == 2);
  FUZZ_CHECK((p.exit_code == -1) == p.output.empty());
  if (p.exit_code == -1) {
    // Only the four flags can be set, and only by arguments that name them.
    int named = 0;
    for (const auto& a : args)
      for (const char* f : {"reap", "version", "cli", "probe"})
        named += a.find(f) != std::string::npos;
    FUZZ_CHECK(named > 0 || (!p.flags.reap && !p.flags.version && !p.flags.cli && !p.flags.probe));
  }
  return 0;
}
