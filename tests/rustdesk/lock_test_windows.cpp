#include <windows.h>

#include <gtest/gtest.h>

#include "rustdesk/lock.h"
#include "rustdesk/process_testing.h"
#include "sys/win/wide.h"

namespace tervan::rustdesk {
namespace {

using namespace proctest;

// A lock file deleted and made anew while held would let a second client lock the new one.
TEST(Lock, HeldLockFileCannotBeDeleted) {
  TempDir state;
  auto held = Lock(state.path());
  ASSERT_TRUE(held);
  std::wstring file = sys::Widen(state.sub("lock"));
  EXPECT_FALSE(DeleteFileW(file.c_str()));
  held->Release();
  EXPECT_TRUE(DeleteFileW(file.c_str())) << "deletable once released";
}

}  // namespace
}  // namespace tervan::rustdesk
