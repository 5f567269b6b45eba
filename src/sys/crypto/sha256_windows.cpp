/*
 * Computes SHA-256 through BCrypt, whose functions are looked up at run time and shared by all
 * hash objects. New creates a hash object on the shared algorithm handle, Update feeds it in
 * pieces and HexDigest finishes it. A failed piece sets a flag in State, which stops further
 * hashing and turns the digest into an error.
 */
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "base/text.h"
#include "sys/crypto/sha256.h"
#include "sys/win/syslib.h"

namespace tervan::sys {

namespace {

// BCrypt is not a KnownDLL: it comes from the system directory only, never from
// the program's folder, and is never unloaded. The algorithm handle is shared;
// BCrypt allows hash objects to be made from it on any thread.
struct Api {
  decltype(&::BCryptCreateHash) createHash = nullptr;
  decltype(&::BCryptHashData) hashData = nullptr;
  decltype(&::BCryptFinishHash) finishHash = nullptr;
  decltype(&::BCryptDestroyHash) destroyHash = nullptr;
  BCRYPT_ALG_HANDLE alg = nullptr;
};

// Loads once, on first use; a static local makes concurrent first calls wait for it. The outcome
// is kept, so a failed load is not tried again.
const Api* api() {
  static const Api loaded = [] {
    Api a;
    auto lib = LoadSystemLibrary("bcrypt.dll");
    HMODULE m = lib ? static_cast<HMODULE>(*lib) : nullptr;
    if (!m) return a;
    auto load = [m](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(reinterpret_cast<void*>(GetProcAddress(m, name)));
      return fn != nullptr;
    };
    decltype(&::BCryptOpenAlgorithmProvider) open = nullptr;
    if (!load(open, "BCryptOpenAlgorithmProvider") || !load(a.createHash, "BCryptCreateHash") ||
        !load(a.hashData, "BCryptHashData") || !load(a.finishHash, "BCryptFinishHash") ||
        !load(a.destroyHash, "BCryptDestroyHash"))
      return a;
    if (open(&a.alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) a.alg = nullptr;
    return a;
  }();
  // alg is set last, so null stands for any failure before it: library, function or provider.
  return loaded.alg ? &loaded : nullptr;
}

}  // namespace

struct Sha256::State {
  BCRYPT_HASH_HANDLE h = nullptr;
  bool failed = false;
  ~State() {
    // A non-null h was created through api(), so api() cannot be null here.
    if (h) api()->destroyHash(h);
  }
};

Sha256::Sha256(std::unique_ptr<State> s) : s_(std::move(s)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Result<Sha256> Sha256::New() {
  const Api* a = api();
  if (!a) return Fail(Error::New("sha256: bcrypt.dll non disponibile"));
  auto s = std::make_unique<State>();
  if (a->createHash(a->alg, &s->h, nullptr, 0, nullptr, 0, 0) < 0) {
    // Keeps ~State from destroying a hash that was not created.
    s->h = nullptr;
    return Fail(Error::New("sha256: BCryptCreateHash"));
  }
  return Sha256(std::move(s));
}

void Sha256::Update(std::string_view data) {
  while (!s_->failed && !data.empty()) {
    // BCrypt takes a 32-bit length, so larger input goes in pieces of at most 1 GiB: 2.5 GiB takes
    // three rounds.
    ULONG chunk = ULONG(std::min<size_t>(data.size(), 1u << 30));
    auto* p = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
    if (api()->hashData(s_->h, p, chunk, 0) < 0) s_->failed = true;
    data.remove_prefix(chunk);
  }
}

Result<std::string> Sha256::HexDigest() {
  unsigned char md[32];
  if (s_->failed || api()->finishHash(s_->h, md, sizeof md, 0) < 0) return Fail(Error::New("sha256: digest"));
  return text::HexLower(md, sizeof md);
}

}  // namespace tervan::sys
