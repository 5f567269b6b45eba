/*
 * Turns the three raw texts of a start request into an Order or the first error met: ParseStart
 * trims relay and key, passes each value through printableField, then refuses a password that
 * storedPasswordForm recognises.
 */
#include "rustdesk/order.h"

#include "base/text.h"
#include "rustdesk/errors.h"

namespace tervan::rustdesk {

namespace {

bool isBase64(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

bool storedPasswordForm(std::string_view password) {
  if (!password.starts_with("00")) return false;
  std::string_view b = password.substr(2);
  if (b.empty() || b.size() % 4 != 0) return false;
  // A third '=' is not counted as padding, so the loop below meets it and refuses the text.
  size_t pad = b.ends_with("==") ? 2 : b.ends_with('=') ? 1 : 0;
  for (size_t i = 0; i < b.size() - pad; ++i)
    if (!isBase64(b[i])) return false;
  // Four characters carry three bytes, less one per '=': 24 characters ending in "==" give 24 / 4
  // * 3 - 2 = 16, just enough.
  return b.size() / 4 * 3 - pad >= 16;
}

bool printableField(std::string_view s, size_t max) {
  if (s.empty() || s.size() > max) return false;
  for (unsigned char c : s)
    if (c < 0x21 || c > 0x7E || c == '\'' || c == '"' || c == '\\') return false;
  return true;
}

Result<Order> ParseStart(std::string_view relay, std::string_view key, std::string_view password) {
  relay = text::TrimSpace(relay);
  key = text::TrimSpace(key);
  if (!printableField(relay, 253)) return Fail(Wrapv(ErrInvalidStart, "relay"));
  if (!printableField(key, 512)) return Fail(Wrapv(ErrInvalidStart, "key"));
  // The password is not trimmed, so a space at either end fails here instead of being silently
  // dropped.
  if (password.size() < 8 || !printableField(password, 128)) return Fail(Wrapv(ErrInvalidStart, "password"));
  // RustDesk would take it for a damaged stored password and clear it on its first
  // load: the technician could never log in.
  if (storedPasswordForm(password))
    return Fail(Wrapv(ErrInvalidStart, "password: ha la forma cifrata di RustDesk, che la cancellerebbe"));
  return Order{std::string(relay), std::string(key), std::string(password)};
}

}  // namespace tervan::rustdesk
