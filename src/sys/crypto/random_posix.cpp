/*
 * Fills a buffer from getentropy in pieces: 600 bytes take calls of 256, 256 and 88, and zero
 * bytes take none.
 */
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "sys/crypto/random.h"
#include "sys/system_error.h"

namespace tervan::sys {

Error RandomBytes(void* buf, size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    size_t chunk = std::min<size_t>(n, 256);  // getentropy's limit per call
    if (::getentropy(p, chunk) != 0) return Error::New("getrandom: " + SystemMessage(static_cast<unsigned long>(errno)));
    p += chunk;
    n -= chunk;
  }
  return {};
}

}  // namespace tervan::sys
