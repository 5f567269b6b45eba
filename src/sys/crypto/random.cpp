/*
 * Draws into a buffer first, so a failed draw gives an error and no digits.
 */
#include "sys/crypto/random.h"

#include <vector>

#include "base/text.h"

namespace tervan::sys {

Result<std::string> RandomHex(size_t bytes) {
  std::vector<unsigned char> b(bytes);
  if (Error e = RandomBytes(b.data(), b.size())) return Fail(e);
  return text::HexLower(b.data(), b.size());
}

}  // namespace tervan::sys
