#pragma once
// What both halves of ProcessHandle share.
#include <optional>
#include <string>

#include "base/error.h"

namespace tervan::sys::detail {

// `e`, marked as ErrProcessGone.
Error Gone(const Error& e);
// `e`, marked as ErrProcessRefused.
Error Refused(const Error& e);

}  // namespace tervan::sys::detail
