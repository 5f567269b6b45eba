#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <string>

#include "sys/crypto/random.h"
#include "sys/win/syslib.h"

namespace tervan::sys {

namespace {

// BCrypt is not a KnownDLL: it comes from the system directory only, never from
// the program's folder, and is never unloaded.
decltype(&::BCryptGenRandom) genRandom() {
  static const auto fn = [] {
    auto lib = LoadSystemLibrary("bcrypt.dll");
    HMODULE m = lib ? static_cast<HMODULE>(*lib) : nullptr;
    void* p = m ? reinterpret_cast<void*>(GetProcAddress(m, "BCryptGenRandom")) : nullptr;
    return reinterpret_cast<decltype(&::BCryptGenRandom)>(p);
  }();
  return fn;
}

}  // namespace

Error RandomBytes(void* buf, size_t n) {
  auto gen = genRandom();
  if (!gen) return Error::New("bcrypt.dll: BCryptGenRandom non disponibile");
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ULONG chunk = ULONG(std::min<size_t>(n, 1u << 30));
    NTSTATUS st = gen(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (st < 0) return Error::New("BCryptGenRandom: status " + std::to_string(static_cast<unsigned long>(st)));
    p += chunk;
    n -= chunk;
  }
  return {};
}

}  // namespace tervan::sys
