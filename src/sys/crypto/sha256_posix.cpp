/*
 * Computes SHA-256 through OpenSSL's EVP interface: New sets up a context, Update feeds it and
 * HexDigest finalises it. A failure in Update is kept in State, which makes later updates do
 * nothing and HexDigest return the error.
 */
#include <openssl/evp.h>

#include "base/text.h"
#include "sys/crypto/sha256.h"

namespace tervan::sys {

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  bool failed = false;
  // EVP_MD_CTX_free accepts null, so this also holds when New could not allocate the context.
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256(std::unique_ptr<State> s) : s_(std::move(s)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Result<Sha256> Sha256::New() {
  auto s = std::make_unique<State>();
  s->ctx = EVP_MD_CTX_new();
  if (!s->ctx || EVP_DigestInit_ex(s->ctx, EVP_sha256(), nullptr) != 1) return Fail(Error::New("sha256: init"));
  return Sha256(std::move(s));
}

void Sha256::Update(std::string_view data) {
  if (!s_->failed && EVP_DigestUpdate(s_->ctx, data.data(), data.size()) != 1) s_->failed = true;
}

Result<std::string> Sha256::HexDigest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (s_->failed || EVP_DigestFinal_ex(s_->ctx, md, &n) != 1 || n != 32) return Fail(Error::New("sha256: digest"));
  return text::HexLower(md, n);
}

}  // namespace tervan::sys
