#include <gtest/gtest.h>

#include "base/json.h"
#include "base/rfc3339.h"
#include "base/text.h"

namespace tervan {
namespace {

TEST(Text, CountAndCut) {
  // `n` is the limit given to Cut and `count` the length of the whole input: "àèìòù" is ten bytes
  // but five code points, and cut at 3 it keeps "àèì".
  struct Case {
    std::string in;
    size_t n;
    size_t count;
    std::string cut;
  } cases[] = {
      {"abc", 5, 3, "abc"},
      {"àèìòù", 3, 5, "àèì"},
      {"ab\xff" "cd", 3, 5, "ab\xEF\xBF\xBD"},      // an invalid byte is one code point, carried as U+FFFD
      {"ab\xff", 3, 3, "ab\xff"},                  // not shortened: returned unchanged
      {"\xe2\x82", 1, 2, "\xEF\xBF\xBD"},          // truncated sequence: two invalid bytes
      {"\xed\xa0\x80x", 4, 4, "\xed\xa0\x80x"},    // a surrogate is three invalid bytes
      {"😀😀", 1, 2, "😀"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::Count(c.in), c.count) << c.in;
    EXPECT_EQ(text::Cut(c.in, c.n), c.cut) << c.in;
  }
}

TEST(Text, TrimAndFieldsUseUnicodeWhiteSpace) {
  // The no-break space U+00A0 and the ideographic space U+3000 are trimmed like ASCII blanks; the
  // space inside "x y" stays.
  EXPECT_EQ(text::TrimSpace("\u00a0 \t x y \u3000\n"), "x y");
  EXPECT_EQ(text::TrimSpace("   "), "");
  EXPECT_EQ(text::JoinStrings(text::Fields("  a\t\tb \u2003 c "), " "), "a b c");
  // Quote shows an invalid byte as \xff instead of replacing it, so a failure message tells which
  // byte it was.
  EXPECT_EQ(text::Quote("ftp\"\n\xff"), "\"ftp\\\"\\n\\xff\"");
}

TEST(Text, ValidUTF8ReplacesEachInvalidByteOnly) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Jos\xe9", "Jos\uFFFD"},                       // Latin-1 é
      {"\xe9\xe8", "\uFFFD\uFFFD"},                   // one replacement per byte
      {"\xe2\x82x", "\uFFFD\uFFFDx"},                // a sequence cut short
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},        // an encoded surrogate
      {"è€😀 ok", "è€😀 ok"},                          // valid text comes back unchanged
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(text::ValidUTF8(c.in), c.want) << text::Quote(c.in);
}

TEST(Json, StringsAreHtmlSafeAndValidUtf8) {
  // Without a literal < the text cannot close a script element it is placed in.
  EXPECT_EQ(json::Quote("<a href=\"x\">&</a>"), R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")");
  EXPECT_EQ(json::Quote("line\u2028para\u2029"), R"("line\u2028para\u2029")");
  EXPECT_EQ(json::Quote("bad\xff\xfe"), R"("bad\ufffd\ufffd")");
  EXPECT_EQ(json::Quote("C:\\Users\\a\tb\x01"), R"("C:\\Users\\a\tb\u0001")");
  EXPECT_EQ(json::Quote("è€😀"), "\"è€😀\"");
  EXPECT_EQ(json::Object().Str("a", "1").Bool("b", false).Strs("c", {"x", "y"}).Done(),
            R"({"a":"1","b":false,"c":["x","y"]})");
}

TEST(RFC3339, FormatsEachTimeInItsZone) {
  auto t = ParseRFC3339("2026-03-05T14:07:09.987654321+01:00");
  ASSERT_TRUE(t);
  // The offset is in seconds east of UTC.
  EXPECT_EQ(t->offset, 3600);
  EXPECT_EQ(FormatRFC3339(*t), "2026-03-05T14:07:09+01:00") << "fraction cut, offset kept";
  EXPECT_EQ(FormatRFC3339({t->t, 0}), "2026-03-05T13:07:09Z");
  // 13:07:09 UTC less 5 h 30 min is 07:37:09.
  EXPECT_EQ(FormatRFC3339({t->t, -(5 * 3600 + 30 * 60)}), "2026-03-05T07:37:09-05:30");
  EXPECT_EQ(FormatRFC3339NanoUTC(t->t), "2026-03-05T13:07:09.987654321Z");
  // Trailing zeros of the fraction are dropped: .1234 keeps four digits, and a whole second prints
  // no point at all.
  auto whole = ParseRFC3339("2025-03-04T10:20:30.1234Z");
  ASSERT_TRUE(whole);
  EXPECT_EQ(FormatRFC3339NanoUTC(whole->t), "2025-03-04T10:20:30.1234Z");
  EXPECT_EQ(FormatRFC3339NanoUTC(ParseRFC3339("2025-03-04T10:20:30Z")->t), "2025-03-04T10:20:30Z");
}

TEST(RFC3339, FractionsOfAnyLengthAreCutToNanoseconds) {
  // Cut, not rounded: twenty nines stay within second 09, and a lone 1 in the tenth place leaves
  // no fraction.
  struct Case {
    std::string in, utc;
  } cases[] = {
      {"2026-03-05T14:07:09.1234567891Z", "2026-03-05T14:07:09.123456789Z"},
      {"2026-03-05T14:07:09.99999999999999999999+01:00", "2026-03-05T13:07:09.999999999Z"},
      {"2026-03-05T14:07:09.0000000001Z", "2026-03-05T14:07:09Z"},
      {"2026-03-05T14:07:09.5Z", "2026-03-05T14:07:09.5Z"},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    ASSERT_TRUE(t) << c.in;
    EXPECT_EQ(FormatRFC3339NanoUTC(t->t), c.utc) << c.in;
  }
}

// Nanosecond time spans 1678 to 2262; a Console may send any four-digit year. Beyond
// that span a time reads as its nearer end, and both ends print and parse back.
TEST(RFC3339, TimesBeyondTheRangeReadAsItsEnds) {
  // Some offsets push the UTC time out of the four-digit years: 0000-01-01T00:00:00+23:59 lies in
  // the year before 0000, and must still be read.
  struct Case {
    std::string in;
    SysTime want;
  } cases[] = {
      {"9999-12-31T23:59:59Z", kFarFuture},
      {"9999-12-31T23:59:59.999999999-23:59", kFarFuture},
      {"2262-04-11T23:47:16.854775807Z", kFarFuture},  // past the last whole second
      {"0001-01-01T00:00:00Z", kFarPast},
      {"0000-01-01T00:00:00+23:59", kFarPast},
      {"1677-09-21T00:12:43Z", kFarPast},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    ASSERT_TRUE(t) << c.in;
    EXPECT_EQ(t->t, c.want) << c.in;
  }
  EXPECT_LT(kFarPast, SysTime{});
  EXPECT_GT(kFarFuture, ParseRFC3339("2262-01-01T00:00:00Z")->t);
  for (SysTime end : {kFarPast, kFarFuture}) {
    // An hour added to kFarFuture no longer fits in nanoseconds, so printing and reading back must
    // apply the offset without overflowing.
    for (int offset : {0, 3600, -(23 * 3600 + 59 * 60)}) {
      auto back = ParseRFC3339(FormatRFC3339({end, offset}));
      ASSERT_TRUE(back) << FormatRFC3339({end, offset});
      EXPECT_EQ(back->t, end);
    }
    EXPECT_EQ(ParseRFC3339(FormatRFC3339NanoUTC(end))->t, end);
  }
}

TEST(RFC3339, RejectsWhatIsNotADateTime) {
  // Among these are a day February lacks, a blank for the T, hour 24, a missing zone, a zone
  // without its colon and a point without digits.
  for (const char* s : {"", "domani", "2026-02-30T10:00:00Z", "2026-03-05 14:07:09Z", "2026-03-05T24:00:00Z",
                        "2026-03-05T14:07:09", "2026-03-05T14:07:09+0100", "2026-03-05T14:07:09.Z",
                        "2026-03-05T14:07:09Zjunk", "2026-3-05T14:07:09Z"})
    EXPECT_FALSE(ParseRFC3339(s)) << s;
}

}  // namespace
}  // namespace tervan
