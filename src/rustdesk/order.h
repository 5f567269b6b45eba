#pragma once
// The validated start order: every value can stand between apostrophes in
// RustDesk's configuration files without escaping.
#include <string>
#include <string_view>

#include "base/error.h"

namespace tervan::rustdesk {

struct Order {
  std::string Relay;     // 1 to 253 bytes
  std::string Key;       // 1 to 512 bytes
  std::string Password;  // 8 to 128 bytes
};

// Relay and key trimmed of white space, then checked in this order:
// "invalid_start: relay", "invalid_start: key", "invalid_start: password"; a password
// in RustDesk's stored form fails with the reason after "invalid_start: password: ".
Result<Order> ParseStart(std::string_view relay, std::string_view key, std::string_view password);
// RustDesk's stored form of a password: "00", then padded base64 of 16 bytes or more.
bool storedPasswordForm(std::string_view password);
// 1 to max bytes, each printable ASCII other than ' " and backslash.
bool printableField(std::string_view s, size_t max);

}  // namespace tervan::rustdesk
