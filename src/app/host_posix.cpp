/*
 * Takes the system name from os-release and uname and the host name from gethostname; a failed
 * read gives a fallback or an empty part, not an error.
 */
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>

#include "app/host.h"

namespace tervan::app {

namespace {

// PRETTY_NAME from os-release, unquoted; empty when unreadable.
std::string PrettyName() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    // 12 is the length of "PRETTY_NAME=".
    std::string v = line.substr(12);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    return v;
  }
  return {};
}

}  // namespace

std::string osName() {
  std::string product = PrettyName();
  if (product.empty()) product = "Linux";
  utsname u{};
  std::string build = uname(&u) == 0 ? u.release : "";
  return product + " (build " + build + ")";
}

std::string hostName() {
  char buf[256] = {};
  // The last byte is held back and stays zero, so that a name cut to fit is still terminated.
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

}  // namespace tervan::app
