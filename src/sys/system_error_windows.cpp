#include <windows.h>

#include <string>

#include "sys/system_error.h"
#include "sys/win/wide.h"

namespace tervan::sys {

// As Go prints a Windows error: the system's message without its line end.
std::string SystemMessage(unsigned long code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring w = n && buf ? std::wstring(buf, n) : std::wstring();
  if (buf) LocalFree(buf);
  while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ')) w.pop_back();
  if (w.empty()) return "winapi error #" + std::to_string(code);
  return Narrow(w);
}

Error LastSysError(std::string_view op, std::string_view subject) {
  return SysError(op, subject, GetLastError());
}

}  // namespace tervan::sys
