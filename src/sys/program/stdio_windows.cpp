#include <windows.h>

#include "sys/program/stdio.h"

namespace tervan::sys {

namespace {
void WriteAll(DWORD which, std::string_view s) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  while (!s.empty()) {
    DWORD n = 0;
    if (!WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &n, nullptr) || n == 0) return;
    s.remove_prefix(n);
  }
}
}  // namespace

void WriteStdout(std::string_view s) { WriteAll(STD_OUTPUT_HANDLE, s); }
void WriteStderr(std::string_view s) { WriteAll(STD_ERROR_HANDLE, s); }

size_t ReadStdin(char* buf, size_t n) {
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return 0;
  DWORD got = 0;
  if (!ReadFile(h, buf, static_cast<DWORD>(n), &got, nullptr)) return 0;
  return got;
}

}  // namespace tervan::sys
