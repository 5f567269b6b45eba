#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sys/random.h"

namespace tervan::sys {

// getentropy (getrandom underneath) rather than <sys/random.h>, which our own
// sys/random.h shadows on the include path.
Error RandomBytes(void* buf, size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    size_t chunk = std::min<size_t>(n, 256);  // getentropy's limit per call
    if (::getentropy(p, chunk) != 0) return Error::New(std::string("getrandom: ") + std::strerror(errno));
    p += chunk;
    n -= chunk;
  }
  return {};
}

}  // namespace tervan::sys
