#pragma once
// A self-signed certificate for 127.0.0.1, localhost, ::1 and this machine's name,
// made at start so that no key is ever kept on disk or in the repository.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>

namespace tervan::devconsole {

struct Certificate {
  std::unique_ptr<X509, decltype(&X509_free)> x509{nullptr, X509_free};
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
  std::string pem;  // the certificate alone
};

std::optional<Certificate> MakeSelfSigned();

}  // namespace tervan::devconsole
