#pragma once
// The system's cryptographic random source.
#include <cstddef>

#include "base/error.h"

namespace tervan::sys {

// Fills buf with n random bytes, or returns an error and leaves it unspecified.
Error RandomBytes(void* buf, size_t n);

}  // namespace tervan::sys
