/*
 * Builds an RSA key and a short-lived certificate signed with that same key, all in memory.
 * MakeSelfSigned fills in the fields, adds the extensions through addExt, signs, and then exports
 * the certificate as PEM; a failing step gives nullopt.
 */
#include "cert.h"

#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cctype>
#include <string_view>

namespace tervan::devconsole {

namespace {

// The certificate is passed as both issuer and subject because it signs itself. X509_add_ext
// stores a copy, so ext is freed here either way.
bool addExt(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// The addresses the certificate names: loopback, and this machine's own name so that a
// test can reach the Console by a name that a proxy resolves (loopback is never proxied).
std::string altNames() {
  std::string names = "IP:127.0.0.1,DNS:localhost,IP:::1";
  char host[256] = {};
  // The last byte of host stays zero, so a truncated name is still terminated.
  if (gethostname(host, sizeof host - 1) != 0 || !host[0]) return names;
  // The value is a comma-separated list, so a name with other characters could be read as further
  // entries; the fixed names are used alone then.
  for (const char* c = host; *c; ++c)
    if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '-' && *c != '.') return names;
  if (std::string_view(host) == "localhost") return names;
  return names + ",DNS:" + host;
}

}  // namespace

std::optional<Certificate> MakeSelfSigned() {
  Certificate c;
  c.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}));
  c.x509.reset(X509_new());
  if (!c.key || !c.x509) return std::nullopt;
  X509* x = c.x509.get();
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return std::nullopt;
  // Clearing the top bit keeps the number within 127 bits, so it encodes as a positive integer in
  // at most 16 bytes.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  bool ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
  BN_free(bn);
  X509_NAME* name = X509_get_subject_name(x);
  // Version 2 stands for X.509 v3, which extensions need. Signing comes last because the signature
  // covers all the fields set before it.
  ok = ok && X509_set_version(x, 2) == 1 && X509_gmtime_adj(X509_getm_notBefore(x), -3600) &&
       X509_gmtime_adj(X509_getm_notAfter(x), 7 * 24 * 3600) &&
       X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                  reinterpret_cast<const unsigned char*>("devconsole"), -1, -1, 0) == 1 &&
       X509_set_issuer_name(x, name) == 1 && X509_set_pubkey(x, c.key.get()) == 1 &&
       addExt(x, NID_basic_constraints, "critical,CA:TRUE") &&
       addExt(x, NID_subject_alt_name, altNames().c_str()) &&
       X509_sign(x, c.key.get(), EVP_sha256()) > 0;
  if (!ok) return std::nullopt;
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio || PEM_write_bio_X509(bio, x) != 1) {
    BIO_free(bio);
    return std::nullopt;
  }
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // data points into the BIO's own buffer, so it is copied before the BIO is freed.
  c.pem.assign(data, static_cast<size_t>(n));
  BIO_free(bio);
  return c;
}

}  // namespace tervan::devconsole
