#pragma once
// The system's failures as error values: the system's own text for an error code, and
// errors in the form "<operation> <subject>: <system's text>".
#include <string>
#include <string_view>

#include "base/error.h"

namespace tervan::sys {

// `code` is a Win32 error code on Windows and an errno value elsewhere.
std::string SystemMessage(unsigned long code);

// `subject` may be empty.
Error SysError(std::string_view op, std::string_view subject, unsigned long code);
// The same with the calling thread's last error (GetLastError or errno).
Error LastSysError(std::string_view op, std::string_view subject = {});

}  // namespace tervan::sys
