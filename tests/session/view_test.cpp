#include <gtest/gtest.h>

#include <map>
#include <string_view>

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

// A view on "end", "none" or "error" is the last of its request; the interfaces stop
// following there and offer a new one.
TEST(View, TheEightScreensAndTheThreeThatEndASession) {
  const std::map<std::string_view, bool> want = {
      {"form", false}, {"sending", false}, {"wait", false}, {"connecting", false},
      {"live", false}, {"end", true},      {"none", true},  {"error", true},
  };
  std::map<std::string_view, bool> got;
  for (std::string_view s : kScreens) EXPECT_TRUE(got.emplace(s, endsSession(s)).second) << s << " twice";
  EXPECT_EQ(got, want);
  // No other name ends one: not the page's own permission panel, not a missing screen.
  for (std::string_view s : {"perm", "", "End", "ended"}) EXPECT_FALSE(endsSession(s)) << s;
}

}  // namespace
}  // namespace tervan::session
