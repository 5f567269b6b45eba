#pragma once
#include <string>
#include <vector>

namespace tervan::app {

// The whole process: flags, internal modes, then start-up. Returns the exit code.
int run(const std::string& program, const std::vector<std::string>& args);

}  // namespace tervan::app
