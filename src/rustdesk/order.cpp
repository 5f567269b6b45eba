#include "rustdesk/order.h"

#include "base/text.h"
#include "rustdesk/errors.h"

namespace tervan::rustdesk {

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
  if (password.size() < 8 || !printableField(password, 128)) return Fail(Wrapv(ErrInvalidStart, "password"));
  return Order{std::string(relay), std::string(key), std::string(password)};
}

}  // namespace tervan::rustdesk
