#include "rustdesk/lock.h"

#include <gtest/gtest.h>

#include <thread>

#include "rustdesk/errors.h"
#include "rustdesk/process_testing.h"
#include "sys/files/filelock.h"
#include "sys/files/fs.h"
#include "sys/process/process_list.h"

namespace tervan::rustdesk {
namespace {

using namespace proctest;

TEST(Lock, ExcludesASecondOpenAndEndsOnRelease) {
  TempDir state;
  std::string file = state.sub("lock");
  WriteText(file, "kept");
  auto first = Lock(state.path());
  ASSERT_TRUE(first) << first.error().text();

  auto second = Lock(state.path());
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Is(ErrInstanceAlreadyOpen));
  EXPECT_EQ(second.error().text(), "already_open");

  first->Release();
  first->Release();  // a second release does nothing
  EXPECT_TRUE(Lock(state.path()));
  EXPECT_EQ(ReadText(file), "kept") << "never truncated or written";
}

TEST(Lock, EndsWhenItsHolderIsReplaced) {
  TempDir a, b;
  auto held = Lock(a.path());
  auto other = Lock(b.path());
  ASSERT_TRUE(held && other);
  *held = std::move(*other);
  // The assignment must release the lock on a, while the one on b merely changes hands and stays
  // taken.
  EXPECT_TRUE(Lock(a.path())) << "the replaced lock is still held";
  EXPECT_FALSE(Lock(b.path()));

  // The same rule one layer down. TryLock returns an Error, so a false result means that the lock
  // was taken.
  auto file = sys::FileLock::Open(a.sub("lock"));
  auto other_file = sys::FileLock::Open(b.sub("other"));
  ASSERT_TRUE(file && other_file);
  ASSERT_FALSE(file->TryLock());
  *file = std::move(*other_file);
  EXPECT_TRUE(Lock(a.path())) << "the replaced file lock is still held";
}

TEST(Lock, ReportsAnUnopenableFileAsItself) {
  TempDir tmp;
  for (std::string dir : {std::string(), tmp.sub("missing"), tmp.path() + std::string(1, '\0')}) {
    auto l = Lock(dir);
    ASSERT_FALSE(l) << dir;
    EXPECT_FALSE(l.error().Is(ErrInstanceAlreadyOpen)) << l.error().text();
    EXPECT_FALSE(waitLock(dir)) << dir;
  }
}

TEST(Lock, WaitLockGetsTheLockOnceItIsReleased) {
  TempDir state;
  auto held = Lock(state.path());
  ASSERT_TRUE(held);
  Result<InstanceLock> waited = Fail(Error::New("not yet"));
  std::thread watchdog([&] { waited = waitLock(state.path()); });
  std::this_thread::sleep_for(100ms);  // gives the wait a chance to begin; nothing depends on it
  held->Release();
  watchdog.join();
  ASSERT_TRUE(waited) << waited.error().text();
  EXPECT_TRUE(Lock(state.path()).error().Is(ErrInstanceAlreadyOpen));
}

// The second process: takes the lock of the folder it is given and holds it until killed.
TEST(LockHelper, DISABLED_HoldsTheLock) {
  std::string dir = HelperDir();
  ASSERT_FALSE(dir.empty());
  auto l = Lock(sys::Join({dir, "state"}));
  // Written once the outcome is known, and l stays in scope below, so a parent that reads "locked"
  // can count on the lock being held.
  WriteText(sys::Join({dir, "status"}), l ? "locked" : "failed: " + l.error().text());
  HangForever();
}

TEST(Lock, ExcludesAnotherProcessUntilItDies) {
  TempDir tmp;
  MakeDirs(tmp.sub("state"));
  auto helper = StartHelper("LockHelper.DISABLED_HoldsTheLock", tmp.path());
  ASSERT_TRUE(helper) << helper.error().text();
  ASSERT_TRUE(AwaitFile(tmp.sub("status"), [](const std::string& t) { return !t.empty(); }));
  ASSERT_EQ(ReadText(tmp.sub("status")), "locked");

  EXPECT_TRUE(Lock(tmp.sub("state")).error().Is(ErrInstanceAlreadyOpen));
  ASSERT_FALSE(helper->Kill());
  ASSERT_TRUE(proctest::AwaitExit(*helper));
  EXPECT_TRUE(Lock(tmp.sub("state")));
}

TEST(Lock, IsNeverInheritedByAChild) {
  TempDir tmp;
  auto held = Lock(tmp.path());
  ASSERT_TRUE(held);
  std::string exe = CopyFake(tmp.sub("run"), "sleeper.exe");
  auto child = sys::Child::Spawn({.program = exe, .args = {"--server"}});
  ASSERT_TRUE(child);
  held->Release();
  EXPECT_TRUE(Lock(tmp.path())) << "the child still holds the lock";
  // The child must still be alive, or its death could have freed an inherited lock and hidden the
  // mistake.
  EXPECT_TRUE(Running(child->Pid()));
  proctest::End(*child);
}

}  // namespace
}  // namespace tervan::rustdesk
