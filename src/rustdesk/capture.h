#pragma once
// Running a program for its output, as the ID query does.
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"

namespace tervan::rustdesk {

// Runs `program` with `args` in the program's own folder with exactly `env`
// (name=value entries) and returns what it wrote to standard output and error
// together, read until the output closes (every process holding it has ended) or a
// line that is exactly an ID has arrived. The run ends after 20 seconds or with ctx,
// whichever comes first; the program, if still running then, or 2 seconds after its
// output is done, is killed. Failures and the exit status are ignored: the text may
// be empty or cut short; it is kept to its first MiB.
std::string runCapture(const Context& ctx, const std::vector<std::string>& env, const std::string& program,
                       const std::vector<std::string>& args, const Clock& clock = Clock::Real());

}  // namespace tervan::rustdesk
