#include <cerrno>
#include <cstring>
#include <string>

#include "sys/process_error.h"

namespace tervan::sys {

Error SysError(std::string_view op, std::string_view subject, unsigned long code) {
  std::string text(op);
  if (!subject.empty()) text.append(" ").append(subject);
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be in buf.
  text.append(": ").append(strerror_r(int(code), buf, sizeof buf));
  return Error::New(std::move(text));
}

Error LastSysError(std::string_view op, std::string_view subject) {
  return SysError(op, subject, static_cast<unsigned long>(errno));
}

}  // namespace tervan::sys
