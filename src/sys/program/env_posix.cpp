#include <cstdlib>

#include "sys/program/env.h"

extern char** environ;

namespace tervan::sys {

bool LookupEnv(const std::string& name, std::string& value) {
  const char* v = std::getenv(name.c_str());
  if (!v) return false;
  value = v;
  return true;
}

std::vector<std::string> Environ() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

std::string TempDir() {
  std::string d = Getenv("TMPDIR");
  return d.empty() ? "/tmp" : d;
}

}  // namespace tervan::sys
