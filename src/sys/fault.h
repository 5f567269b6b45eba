#pragma once
// Every file and process operation of sys asks faultAt before it acts, and an error
// it returns becomes the operation's result. Programs get a version that never
// fails (src/sys/faults/none.cpp, a library of its own); the recovery tests link one
// they can program, to make the N-th operation fail or every one from the N-th on.
#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace tervan::sys {

// `op` names the operation ("lstat", "create", "rename", "processes", "token" (the
// process list reading our own account; Windows), ...); `path` is the file it acts
// on, empty for process operations.
Error faultAt(std::string_view op, std::string_view path);

// The same for an operation on one process ("openprocess", "terminate", "kill"): a
// test can have the system refuse a given process, as it refuses one that runs
// elevated, while the other processes go by faultAt(op, "").
Error faultAtProcess(std::string_view op, uint32_t pid);

}  // namespace tervan::sys
