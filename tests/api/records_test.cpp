// The Console records as JSON: exact keys and order out, lenient keys and strict
// types in.
#include "api/records.h"

#include <gtest/gtest.h>

#include "api/errors.h"

namespace tervan::api {
namespace {

TEST(Records, EncodingWritesEveryKeyInOrderAndIsSafeInAPage) {
  Request r{"Anna <b>", "A&B", "", "pdf\n\"rotto\"", Host{"pc", "Windows 11 (22631)", "amd64", "1.0"}};
  EXPECT_EQ(EncodeRequest(r),
            R"j({"name":"Anna \u003cb\u003e","company":"A\u0026B","contact":"","problem":"pdf\n\"rotto\"",)j"
            R"j("host":{"hostname":"pc","os":"Windows 11 (22631)","arch":"amd64","app_version":"1.0"}})j");
}

TEST(Records, ReportOmitsEmptyFieldsAndCutsTheDetail) {
  // Lengths 250, 251 and 300 sit around the limit: the first passes whole, the other two come out
  // as 250 characters. An empty id or detail leaves its key out altogether.
  struct Case {
    Report in;
    std::string want;
  } cases[] = {
      {{"cancelled", "", ""}, R"({"status":"cancelled"})"},
      {{"started", "123456789", ""}, R"({"status":"started","rustdesk_id":"123456789"})"},
      {{"failed", "", "invalid_start"}, R"({"status":"failed","detail":"invalid_start"})"},
      {{"failed", "", std::string(250, 'x')}, R"({"status":"failed","detail":")" + std::string(250, 'x') + "\"}"},
      {{"failed", "", std::string(251, 'y')}, R"({"status":"failed","detail":")" + std::string(250, 'y') + "\"}"},
      {{"failed", "", std::string(300, 'z')}, R"({"status":"failed","detail":")" + std::string(250, 'z') + "\"}"},
  };
  for (const auto& tc : cases) EXPECT_EQ(EncodeReport(tc.in), tc.want);
}

// Missing or null fields keep their defaults and unknown keys are ignored, but a value of the
// wrong type, cut-off JSON or a top level that is not an object fails.
TEST(Records, CreatedDecoding) {
  struct Case {
    std::string body;
    bool ok;
    // poll_every is in seconds and is cut, not rounded, to nanoseconds: 1.9999999999 gives
    // 1,999,999,999 ns and 1e-10 gives 0. Negative values become 0 and huge ones stop at 24 hours.
    Duration poll{0};
  } cases[] = {
      {R"({"session_id":"s","token":"t","code":"K7","poll_every":2.5})", true, std::chrono::milliseconds(2500)},
      {R"({"session_id":"s","token":"t"})", true, Duration(0)},
      {R"({"session_id":"s","token":"t","poll_every":null,"code":null,"extra":[1]})", true, Duration(0)},
      {R"({"poll_every":1.9999999999})", true, Duration(1'999'999'999)},
      {R"({"poll_every":1e-10})", true, Duration(0)},
      {R"({"poll_every":-3})", true, Duration(0)},
      {R"({"poll_every":1e300})", true, std::chrono::hours(24)},
      {R"({"poll_every":"2"})", false},
      {R"({"session_id":7})", false},
      {R"({"token":true})", false},
      {R"(null)", false},
      {R"("s")", false},
      {R"({"session_id":"s")", false},
      {"", false},
  };
  for (const auto& tc : cases) {
    auto c = DecodeCreated(tc.body);
    ASSERT_EQ(bool(c), tc.ok) << tc.body;
    // Cases expected to fail have no value to look at.
    if (c) {
      EXPECT_EQ(c->PollEvery, tc.poll) << tc.body;
    }
  }
  auto c = DecodeCreated(R"({"session_id":"s-1","token":"t","code":"K7"})");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->SessionID, "s-1");
  EXPECT_EQ(c->Token, "t");
  EXPECT_EQ(c->Code, "K7");
}

TEST(Records, StatusDecoding) {
  struct Case {
    std::string body;
    bool ok;
    // start and expires say whether the field is present after decoding, not what it holds: an
    // empty start object counts as present, a null one as absent. For expires_at null means
    // absent, while an empty string is an error.
    bool start = false, expires = false, office = false;
  } cases[] = {
      {R"({"status":"pending"})", true},
      {R"({"status":"pending","office_open":true,"start":null,"expires_at":null})", true, false, false, true},
      {R"({"status":"active","start":{"relay":"r","key":"k","password":"p"}})", true, true},
      {R"({"status":"active","start":{}})", true, true},
      {R"({"status":"active","expires_at":"2026-03-05T14:07:09.5+01:00"})", true, false, true},
      {R"({"status":"active","expires_at":"2026-03-05 14:07"})", false},
      {R"({"status":"active","expires_at":""})", false},
      {R"({"status":"active","expires_at":5})", false},
      {R"({"status":"active","office_open":"yes"})", false},
      {R"({"status":"active","start":"r"})", false},
      {R"({"status":"active","start":{"relay":1}})", false},
      {R"({"technician":["x"]})", false},
      {R"({"status":"active","expires_at":"9999-12-31T23:59:59Z"})", true, false, true},
      {R"({"status":"active","expires_at":"0001-01-01T00:00:00Z"})", true, false, true},
      {R"({"status":"active","expires_at":"2026-03-05T14:07:09.1234567891Z"})", true, false, true},
      // Invalid UTF-8 inside a string is read, outside one the body stays invalid.
      {"{\"status\":\"active\",\"technician\":\"Jos\xe9\"}", true},
      {"{\"status\":\"active\"}\xe9", false},
      {"{\"status\":\"active\",\"technician\":\"Jos\xe9}", false},
  };
  for (const auto& tc : cases) {
    auto s = DecodeStatus(tc.body);
    ASSERT_EQ(bool(s), tc.ok) << tc.body;
    // The assertion above has already matched this failure with the case, and a failed result has
    // no fields to compare.
    if (!s) continue;
    EXPECT_EQ(bool(s->Start), tc.start) << tc.body;
    EXPECT_EQ(bool(s->ExpiresAt), tc.expires) << tc.body;
    EXPECT_EQ(s->OfficeOpen, tc.office) << tc.body;
  }
  auto s = DecodeStatus(R"({"status":"active","technician":"Marco","expires_at":"2026-03-05T14:07:09.5+01:00",)"
                        R"("start":{"relay":"relay.it","key":"K=","password":"12345678"}})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Technician, "Marco");
  // The half second is dropped in formatting, and the time is not turned into UTC, which would
  // read 13:07:09Z.
  EXPECT_EQ(FormatRFC3339(*s->ExpiresAt), "2026-03-05T14:07:09+01:00") << "the Console's offset is kept";
  EXPECT_EQ(s->Start->Relay, "relay.it");
  EXPECT_EQ(s->Start->Key, "K=");
  EXPECT_EQ(s->Start->Password, "12345678");
}

TEST(Records, TextInAnotherEncodingReadsWithReplacementCharacters) {
  // In the first body the literal is split after \xf1 because a hex escape takes in every hex
  // digit that follows, and the next letter is an a. Each stray byte becomes one U+FFFD, while the
  // valid pair C3 A9 stays é.
  struct Case {
    std::string body, technician, relay;
  } cases[] = {
      {"{\"status\":\"active\",\"technician\":\"Jos\xe9 Pe\xf1" "a\"}", "Jos\uFFFD Pe\uFFFDa", ""},
      {"{\"status\":\"active\",\"technician\":\"Jos\xc3\xa9\"}", "Jos\u00e9", ""},
      {"{\"status\":\"active\",\"start\":{\"relay\":\"r\xff\"}}", "", "r\uFFFD"},
  };
  for (const auto& tc : cases) {
    auto s = DecodeStatus(tc.body);
    ASSERT_TRUE(s) << tc.body;
    EXPECT_EQ(s->Technician, tc.technician);
    // Without a start object the relay compares as empty, so cases that lack one need no branch.
    EXPECT_EQ(s->Start ? s->Start->Relay : "", tc.relay);
  }
}

// Terminal is decided by exclusion: any text other than these two exact spellings ends the
// session, including an empty status and upper-case PENDING.
TEST(Records, OnlyPendingAndActiveGoOn) {
  for (const char* st : {"pending", "active"}) EXPECT_FALSE(Status{st}.Terminal()) << st;
  for (const char* st : {"expired", "closed", "cancelled", "", "PENDING"}) EXPECT_TRUE(Status{st}.Terminal()) << st;
}

TEST(Records, ValidationErrorReadsValidationAndCarriesItsMap) {
  // The field messages stay out of the text; a caller gets them from the map. A field may have an
  // empty list.
  Error e = NewValidationError({{"name", {"troppo corto"}}, {"contact", {}}});
  EXPECT_EQ(e.text(), "validation");
  EXPECT_TRUE(e.Is(ErrValidation));
  // Wrapping adds a prefix to the text, yet As still finds the typed error inside, so callers can
  // add context without losing the fields.
  Error wrapped = Wrapw("submit: ", e);
  ASSERT_NE(wrapped.As<ValidationError>(), nullptr);
  EXPECT_EQ(wrapped.As<ValidationError>()->Fields.at("name"), std::vector<std::string>{"troppo corto"});
}

}  // namespace
}  // namespace tervan::api
