#include <cerrno>
#include <cstring>
#include <string>

#include "sys/system_error.h"

namespace tervan::sys {

std::string SystemMessage(unsigned long code) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be in buf.
  const char* s = strerror_r(int(code), buf, sizeof buf);
  return s ? s : "unknown error";
}

Error LastSysError(std::string_view op, std::string_view subject) {
  return SysError(op, subject, static_cast<unsigned long>(errno));
}

}  // namespace tervan::sys
