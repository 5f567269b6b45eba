#pragma once
// Running a program for its output, as the ID query does.
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"

namespace tervan::rustdesk {

// Runs `program` with `args` in the program's own folder with exactly `env`
// (name=value entries) and returns what it wrote to standard output and error
// together. The run ends after 20 seconds or with ctx, whichever comes first, and
// its end kills the process. Output that other processes still hold open once the
// program has ended gets 2 more seconds. Failures and the exit status are ignored:
// the text may be empty or cut short; it is kept to its first MiB.
std::string runCapture(const Context& ctx, const std::vector<std::string>& env, const std::string& program,
                       const std::vector<std::string>& args, const Clock& clock = Clock::Real());

}  // namespace tervan::rustdesk
