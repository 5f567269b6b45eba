// Times in the computer's local zone.
#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/rfc3339.h"
#include "sys/time/localtime.h"

namespace tervan {
namespace {

TEST(RFC3339, LocalTimeCarriesTheLocalOffset) {
  SysTime now = Clock::Real().Now();
  std::string s = sys::FormatRFC3339Local(now);
  auto back = ParseRFC3339(s);
  ASSERT_TRUE(back) << s;
  EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(back->t), std::chrono::floor<std::chrono::seconds>(now));
}

}  // namespace
}  // namespace tervan
