/*
 * Turns a Win32 error code into error text using the system's own message; LastSysError passes the
 * thread's last error through the same path.
 */
#include <windows.h>

#include <string>

#include "sys/process_error.h"
#include "sys/wide.h"

namespace tervan::sys {

Error SysError(std::string_view op, std::string_view subject, unsigned long code) {
  std::string text(op);
  if (!subject.empty()) text.append(" ").append(subject);
  wchar_t buf[512];
  // Ignoring inserts keeps placeholders such as %1 literal, since no arguments are passed for
  // them.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                           buf, DWORD(std::size(buf)), nullptr);
  while (n > 0 && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n' || buf[n - 1] == L' ')) --n;
  text.append(": ");
  // Without a message, code 5 would end as "Windows error 5".
  if (n > 0)
    text.append(Narrow(std::wstring_view(buf, n)));
  else
    text.append("Windows error ").append(std::to_string(code));
  return Error::New(std::move(text));
}

Error LastSysError(std::string_view op, std::string_view subject) {
  return SysError(op, subject, GetLastError());
}

}  // namespace tervan::sys
