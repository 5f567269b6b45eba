#include <gtest/gtest.h>

#include "api/errors.h"
#include "rustdesk/errors.h"
#include "session/view.h"

namespace tervan::session {
namespace {

TEST(View, JsonFormKeepsKeyOrderAndOmissions) {
  struct Case {
    View v;
    std::string json;
  } cases[] = {
      {View{.Screen = "wait", .Code = "K7Q2"}, R"({"screen":"wait","code":"K7Q2","office_open":false})"},
      {View{.Screen = "live", .Code = "A", .Technician = "Anna <&>\u2028", .OfficeOpen = true,
            .ExpiresAt = "2026-03-05T15:07:09+01:00", .StartedAt = "2026-03-05T14:07:09+01:00", .Offline = true,
            .Notice = "wayland"},
       R"({"screen":"live","code":"A","technician":"Anna \u003c\u0026\u003e\u2028","office_open":true,)"
       R"("expires_at":"2026-03-05T15:07:09+01:00","started_at":"2026-03-05T14:07:09+01:00","offline":true,)"
       R"("notice":"wayland"})"},
      {View{.Screen = "form", .Message = "invalid", .Fields = {"name", "contact"}},
       R"({"screen":"form","office_open":false,"message":"invalid","fields":["name","contact"]})"},
      {View{.Screen = "form", .Fields = {}}, R"({"screen":"form","office_open":false})"},
      {View{.Screen = "end", .EndedAt = "x", .Message = "bad\xff"},
       R"({"screen":"end","office_open":false,"ended_at":"x","message":"bad\ufffd"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToJSON(c.v), c.json);
}

TEST(Code, ClassifiesThroughWrappingAndJoiningInTableOrder) {
  struct Case {
    Error err;
    std::string code;
  } cases[] = {
      {Wrapw("console non raggiungibile: ", Error::New("connection refused")), "network"},
      {Wrapv(api::ErrServerError, "http 500"), "server_error"},
      {Error::New("internal_error"), "internal_error"},
      {Error::New("an internal_error happened"), "network"},
      {Error{}, "network"},
      {Error::New("server_error"), "network"},  // same text, not the outcome error
      {Wrapv(rustdesk::ErrDownloadFailed, Error::Wrap("sha256 mismatch", {rustdesk::ErrSHA256Mismatch})),
       "download_failed"},
      {Error::Join({Wrapv(rustdesk::ErrPrepareFailed, "x"), Wrapv(rustdesk::ErrDownloadFailed, "y")}),
       "download_failed"},
      {Wrapv(rustdesk::ErrTeardownIncomplete, Error::New("1 processi RustDesk non terminabili")),
       "teardown_incomplete"},
      {api::ErrRequestAlreadyOpen, "already_open"},
      {rustdesk::ErrInstanceAlreadyOpen, "network"},  // the lock's "already_open" is not classified
      {api::ErrValidation, "network"},
      {rustdesk::ErrStopped, "network"},
      {Wrapv(rustdesk::ErrInvalidStart, "relay"), "invalid_start"},
  };
  for (const auto& c : cases) EXPECT_EQ(code(c.err), c.code) << c.err.text();
}

}  // namespace
}  // namespace tervan::session
