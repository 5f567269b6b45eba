// Windows names one folder in several ways: any letter case, and 8.3 short names.
#include <windows.h>

#include <gtest/gtest.h>

#include <cwctype>

#include "rustdesk/process.h"
#include "rustdesk/process_testing.h"
#include "sys/win/wide.h"

namespace tervan::rustdesk {
namespace {

using namespace proctest;

std::string Upper(const std::string& s) {
  std::wstring w = sys::Widen(s);
  for (auto& c : w) c = wchar_t(std::towupper(c));
  return sys::Narrow(w);
}

// Returns s itself when the call fails (0) or the buffer is too small, where n is the size needed.
// The caller can thus take an unchanged path to mean that there is no short name.
std::string Short(const std::string& s) {
  std::wstring w = sys::Widen(s);
  wchar_t buf[32768];
  DWORD n = GetShortPathNameW(w.c_str(), buf, 32768);
  return n > 0 && n < 32768 ? sys::Narrow(std::wstring(buf, n)) : s;
}

TEST(KillUnder, FindsTheFolderInAnyLetterCaseOrShortName) {
  for (bool short_name : {false, true}) {
    SCOPED_TRACE(short_name ? "short name" : "letter case");
    TempDir tmp;
    std::string dir = tmp.sub("Run Directory With A Long Name");
    Sleeper s = StartSleeper(dir);
    std::string arg = short_name ? Short(dir) : Upper(dir);
    if (short_name && arg == dir) {
      proctest::End(s.child);
      GTEST_SKIP() << "this volume gives no 8.3 names";
    }
    EXPECT_FALSE(killUnder(arg));
    CancelableContext safety(Context::Background(), 60s, Clock::Real());
    EXPECT_TRUE(s.child.Wait(safety.ctx())) << arg;
  }
}

}  // namespace
}  // namespace tervan::rustdesk
