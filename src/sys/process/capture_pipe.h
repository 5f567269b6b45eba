#pragma once
// Windows build only. The named pipe through which a child's output is captured (a
// read end that allows overlapped reads, so that a read can be abandoned).
#include <functional>
#include <string>
#include <utility>

#include "base/error.h"
#include "sys/win/handle.h"

namespace tervan::sys::detail {

// "\\.\pipe\tervan-output-" and 32 random hexadecimal digits: a name another local
// user cannot take first to block every capture.
Result<std::string> CapturePipeName();

// The read end of a new pipe under the first name from `names` that nobody holds,
// trying a few, and that name. Only this user may open the pipe, and only from this
// machine.
Result<std::pair<win::Handle, std::string>> CreateCapturePipe(const std::function<Result<std::string>()>& names);

}  // namespace tervan::sys::detail
