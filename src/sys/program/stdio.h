#pragma once
// The process's standard streams as raw UTF-8 bytes. On Windows the program has no
// console of its own: these are whatever handles the caller supplied, if any.
#include <cstddef>
#include <string_view>

namespace tervan::sys {

void WriteStdout(std::string_view s);
void WriteStderr(std::string_view s);
// Reads up to n bytes from standard input; 0 at end of input or on error.
size_t ReadStdin(char* buf, size_t n);

}  // namespace tervan::sys
