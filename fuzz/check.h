#pragma once
// What every fuzz target shares: an invariant that fails aborts, so that libFuzzer
// keeps the input as a crash (a wrong result is a finding, not only a fault).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.h"

namespace tervan::fuzz {

[[noreturn]] inline void Broken(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
  std::abort();
}

#define FUZZ_CHECK(cond) \
  do {                   \
    if (!(cond)) ::tervan::fuzz::Broken(#cond, __FILE__, __LINE__); \
  } while (0)

inline bool IsValidUTF8(std::string_view s) { return text::ValidUTF8(s) == s; }

inline std::string_view AsView(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace tervan::fuzz
