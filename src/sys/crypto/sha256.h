#pragma once
// Incremental SHA-256.
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tervan::sys {

class Sha256 {
 public:
  static Result<Sha256> New();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void Update(std::string_view data);
  // The digest of everything given to Update, as 64 lowercase hexadecimal digits.
  // Once only. An error of the underlying library in Update shows up here.
  Result<std::string> HexDigest();

  struct State;

 private:
  explicit Sha256(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

}  // namespace tervan::sys
