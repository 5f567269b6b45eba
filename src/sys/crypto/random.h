#pragma once
// The system's cryptographic random source.
#include <cstddef>
#include <string>

#include "base/error.h"

namespace tervan::sys {

// Fills buf with n random bytes, or returns an error and leaves it unspecified.
Error RandomBytes(void* buf, size_t n);

// `bytes` random bytes as 2 * bytes lower-case hexadecimal digits: the one form of the
// program's unguessable names and secrets (run folders, temporary files, pipe names,
// the window's nonce).
Result<std::string> RandomHex(size_t bytes);

}  // namespace tervan::sys
