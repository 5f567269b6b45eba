#pragma once
// Every file and process operation of sys asks faultAt before it acts, and an error
// it returns becomes the operation's result. Programs get a version that never
// fails (src/sys/faults/none.cpp, a library of its own); the recovery tests link one
// they can program, to make the N-th operation fail or every one from the N-th on.
#include <string_view>

#include "base/error.h"

namespace tervan::sys {

// `op` names the operation ("lstat", "create", "rename", "processes", ...); `path`
// is the file it acts on, empty for process operations.
Error faultAt(std::string_view op, std::string_view path);

}  // namespace tervan::sys
