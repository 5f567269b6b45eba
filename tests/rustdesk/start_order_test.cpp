// The start order: the only outside input that reaches RustDesk's configuration.
#include <gtest/gtest.h>

#include "base/text.h"
#include "rustdesk/errors.h"
#include "rustdesk/order.h"

namespace tervan::rustdesk {
namespace {

// Pins what ParseStart accepts for relay, key and password, and the exact error text it gives
// otherwise. A table covers the length limits, trimming and order of checks, and a second test
// puts forbidden bytes into each field in turn and then calls printableField directly. The
// constants are valid values, so a row that spoils one field fails because of that field alone.
const std::string kRelay = "relay.quillo.it", kKey = "OeVuKk5nlHiXp+APNn0Y3pC1Iwpwn44JGqrQCsWqmBw=",
                  kPassword = "Pw-12345";
// Compared in full: this refusal adds its reason after the field name, while the other password
// failures end at "invalid_start: password".
const std::string kStored = "invalid_start: password: ha la forma cifrata di RustDesk, che la cancellerebbe";

TEST(StartOrder, Validation) {
  struct Case {
    const char* what;
    std::string relay, key, password;
    std::string want;  // error text, or "" to pass
  } cases[] = {
      {"a plain order", kRelay, kKey, kPassword, ""},
      {"relay and key trimmed", " \t" + kRelay + "\n", "\u3000" + kKey + " ", kPassword, ""},
      {"relay 253 bytes", std::string(253, 'r'), kKey, kPassword, ""},
      {"relay 254 bytes", std::string(254, 'r'), kKey, kPassword, "invalid_start: relay"},
      {"relay empty", "", kKey, kPassword, "invalid_start: relay"},
      {"relay only spaces", "   ", kKey, kPassword, "invalid_start: relay"},
      {"key 512 bytes", kRelay, std::string(512, 'k'), kPassword, ""},
      {"key 513 bytes", kRelay, std::string(513, 'k'), kPassword, "invalid_start: key"},
      {"key empty", kRelay, "", kPassword, "invalid_start: key"},
      {"password 7 bytes", kRelay, kKey, "1234567", "invalid_start: password"},
      {"password 8 bytes", kRelay, kKey, "12345678", ""},
      {"password 128 bytes", kRelay, kKey, std::string(128, 'p'), ""},
      {"password 129 bytes", kRelay, kKey, std::string(129, 'p'), "invalid_start: password"},
      {"password is not trimmed", kRelay, kKey, " " + kPassword, "invalid_start: password"},
      {"password trailing space", kRelay, kKey, kPassword + " ", "invalid_start: password"},
      {"relay checked before key", "bad relay", "bad key", kPassword, "invalid_start: relay"},
      {"key checked before password", kRelay, "bad key", "short", "invalid_start: key"},
      {"edges of printable ASCII", "!" + kRelay + "~", kKey, kPassword, ""},
      // RustDesk takes a password in its own stored form ("00" and padded base64 of 16
      // bytes or more) for a damaged stored one and clears it: no technician could log in.
      {"stored form, 16 bytes", kRelay, kKey, "00" + std::string(22, 'A') + "==",
       kStored},
      {"stored form, 18 bytes", kRelay, kKey, "00q83vEjRWeJq83vEjRWeJq83v",
       kStored},
      {"stored form, 15 bytes", kRelay, kKey, "00" + std::string(20, 'A'), ""},
      {"00 and base64 without its padding", kRelay, kKey, "00" + std::string(22, 'A'), ""},
      {"00 and no base64", kRelay, kKey, "00" + std::string(22, 'A') + "=!", ""},
      {"base64 without 00", kRelay, kKey, "01" + std::string(22, 'A') + "==", ""},
  };
  // Fields are checked in the order relay, key, password and the first failure is reported, so a
  // row with two bad fields expects the earlier one. For the stored form, 22 'A' and "==" make 24
  // base64 characters, hence 16 bytes and a refusal; 20 'A' decode to 15 bytes and pass.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    auto o = ParseStart(tc.relay, tc.key, tc.password);
    EXPECT_EQ(o ? "" : o.error().text(), tc.want);
    if (!o) {
      EXPECT_TRUE(o.error().Is(ErrInvalidStart));
    } else {
      // Relay and key come back trimmed, Unicode spaces such as U+3000 included. The password must
      // come back byte for byte, since a space around it is refused, not removed.
      EXPECT_EQ(o->Relay, std::string(text::TrimSpace(tc.relay)));
      EXPECT_EQ(o->Key, std::string(text::TrimSpace(tc.key)));
      EXPECT_EQ(o->Password, tc.password);
    }
  }
}

TEST(StartOrder, EveryForbiddenByteFailsItsOwnField) {
  // Each would break out of an apostrophe-quoted TOML string or is not printable ASCII.
  std::vector<std::string> bad = {"'", "\"", "\\", " ", "\t", std::string(1, '\0'), "\x7f", "\x1f", "\xc3\xa8"};
  for (const auto& b : bad) {
    SCOPED_TRACE(::testing::PrintToString(b));
    // The byte sits in the middle so that trimming cannot remove it, and the 9 or 10 bytes fit the
    // length limits of all three fields. Only the byte itself can cause the failure.
    std::string mid = "ab" + b + "cdefgh";
    EXPECT_EQ(ParseStart(mid, kKey, kPassword).error().text(), "invalid_start: relay");
    EXPECT_EQ(ParseStart(kRelay, mid, kPassword).error().text(), "invalid_start: key");
    EXPECT_EQ(ParseStart(kRelay, kKey, mid).error().text(), "invalid_start: password");
    EXPECT_FALSE(printableField(mid, 100));
  }
  for (int c = 0x21; c <= 0x7e; c++) {
    bool allowed = c != '\'' && c != '"' && c != '\\';
    // Length 1 with a limit of 1 also shows that the limit is inclusive.
    EXPECT_EQ(printableField(std::string(1, static_cast<char>(c)), 1), allowed) << c;
  }
  EXPECT_FALSE(printableField("", 10));
  EXPECT_FALSE(printableField("abc", 2));
}

}  // namespace
}  // namespace tervan::rustdesk
