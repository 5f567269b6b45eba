#include <unistd.h>

#include <cerrno>

#include "sys/program/stdio.h"

namespace tervan::sys {

namespace {
void WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.remove_prefix(size_t(n));
  }
}
}  // namespace

void WriteStdout(std::string_view s) { WriteAll(1, s); }
void WriteStderr(std::string_view s) { WriteAll(2, s); }

size_t ReadStdin(char* buf, size_t n) {
  for (;;) {
    ssize_t r = ::read(0, buf, n);
    if (r < 0 && errno == EINTR) continue;
    return r > 0 ? size_t(r) : 0;
  }
}

}  // namespace tervan::sys
