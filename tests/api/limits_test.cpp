// The time limits each caller of the HTTP layer gives it.
#include <gtest/gtest.h>

#include "api/client.h"
#include "rustdesk/download.h"
#include "sys/http/http.h"

namespace tervan::sys::http {
namespace {

TEST(Limits, TheProductsValues) {
  using std::chrono::seconds;
  struct Case {
    const char* what;
    Limits got, want;
  } cases[] = {
      {"Console", api::Settings{}.limits, {seconds(10), seconds(10), seconds(15), seconds(20)}},
      {"download", rustdesk::kDownloadLimits, {seconds(15), seconds(15), seconds(30), seconds(600)}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    EXPECT_EQ(tc.got.connect, tc.want.connect);
    EXPECT_EQ(tc.got.tls, tc.want.tls);
    EXPECT_EQ(tc.got.headers, tc.want.headers);
    EXPECT_EQ(tc.got.overall, tc.want.overall);
  }
}

}  // namespace
}  // namespace tervan::sys::http
