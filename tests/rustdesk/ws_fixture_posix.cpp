#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sys/fs.h"
#include "ws_fixture.h"

namespace tervan::wstest {

void SetEnvVar(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
void UnsetEnvVar(const std::string& name) { ::unsetenv(name.c_str()); }

bool UnderWine() { return false; }

Error RemoveTree(const std::string& path) { return sys::RemoveAll(path); }

Error MakeSymlink(const std::string& target, const std::string& link) {
  if (::symlink(target.c_str(), link.c_str()) != 0) return Error::New("symlink " + link + ": " + std::strerror(errno));
  return {};
}

}  // namespace tervan::wstest
