#pragma once
// The process environment, read afresh at every call (UTF-8).
#include <string>
#include <vector>

namespace tervan::sys {

// The value, or empty when unset. Names ignore letter case on Windows.
std::string Getenv(const std::string& name);
bool LookupEnv(const std::string& name, std::string& value);
// Every variable as name=value.
std::vector<std::string> Environ();
// The system's directory for temporary files.
std::string TempDir();

}  // namespace tervan::sys
