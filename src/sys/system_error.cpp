#include "sys/system_error.h"

namespace tervan::sys {

Error SysError(std::string_view op, std::string_view subject, unsigned long code) {
  std::string text(op);
  if (!subject.empty()) text.append(" ").append(subject);
  text.append(": ").append(SystemMessage(code));
  return Error::New(std::move(text));
}

}  // namespace tervan::sys
