// The programs' terminate handler (src/app/terminate_windows.cpp, linked into this test
// program as into each program): what it says before the process aborts.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(TerminateHandler, SaysWhatWasThrownAndAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct row {
    const char* what;
    std::function<void()> fault;
    const char* says;  // GoogleTest's simple regular expression
  };
  const std::vector<row> rows = {
      {"a std::exception out of a thread", [] { std::thread([] { throw std::runtime_error("disco pieno"); }).join(); },
       "terminate called after throwing an instance of 'St13runtime_error'\n  what\\(\\):  disco pieno\n"},
      {"another type out of a thread", [] { std::thread([] { throw 7; }).join(); },
       "terminate called after throwing an instance of 'i'\n"},
      {"no exception at all", [] { std::terminate(); }, "terminate called without an active exception\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EXIT(r.fault(), ::testing::ExitedWithCode(3), r.says);  // 3: the C runtime's abort
  }
}

}  // namespace
