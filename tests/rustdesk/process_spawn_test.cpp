// Child processes as the process layer starts them: arguments, folder and
// environment arrive exactly, output is read, waits end with their context.
#include <gtest/gtest.h>

#include "rustdesk/process_testing.h"
#include "sys/process/process.h"
#include "sys/process/process_list.h"

namespace tervan::rustdesk {
namespace {

using namespace proctest;

TEST(Spawn, PassesArgumentsFolderAndEnvironmentExactly) {
  TempDir tmp;
  std::string dir = tmp.sub("dir with space \xC3\xBC"), report = tmp.sub("report");
  std::string exe = CopyFake(dir, "echo.exe");
  // The first argument keeps the stand-in running until killed.
  std::vector<std::string> args = {"--server", "two words", "say \"hi\"", "trailing\\", "a\\\\\"b", "", "\xC3\xA8 ok"};
  // On Windows the arguments travel as one command line which the child splits again, so the
  // quotes, the backslashes before a quote or at the end, and the empty argument each need exact
  // quoting to arrive unchanged.
  auto child = sys::Child::Spawn(
      {.program = exe, .args = args, .dir = dir, .env = EnvWith({"FAKERUSTDESK_REPORT=" + report})});
  ASSERT_TRUE(child) << child.error().text();

  auto rows = AwaitReport(report, 1);
  ASSERT_EQ(rows.size(), 1u);
  // A row is the process id, the folder and the arguments. The folder is copied from the row
  // itself, so this comparison leaves it out; it is checked below in comparable form, since the
  // system may spell it differently.
  std::vector<std::string> want = {std::to_string(child->Pid()), rows[0][1]};
  want.insert(want.end(), args.begin(), args.end());
  EXPECT_EQ(rows[0], want);
  EXPECT_EQ(sys::ComparablePath(rows[0][1]), sys::ComparablePath(dir));

  CancelableContext done(Context::Background());
  done.Cancel();
  // ErrCanceled also shows that the child was still running before the kill.
  EXPECT_TRUE(child->Wait(done.ctx()).error().Is(ErrCanceled)) << "a done context only looks";
  EXPECT_FALSE(child->Kill());
  EXPECT_TRUE(proctest::AwaitExit(*child));
}

TEST(Spawn, CapturesOutputAndErrorInOnePipe) {
  TempDir tmp;
  std::string exe = CopyFake(tmp.sub("bin"), "query.exe");
  auto child = sys::Child::Spawn({.program = exe,
                                  .args = {"--get-id"},
                                  .env = EnvWith({"FAKERUSTDESK_ID=4242424242"}),
                                  .output = sys::ChildOutput::Capture});
  ASSERT_TRUE(child) << child.error().text();
  std::string out;
  char buf[64];
  CancelableContext limit(Context::Background(), std::chrono::seconds(60), Clock::Real());
  // One read may return just part of the output, so the pieces are joined until a read of 0 bytes
  // marks the end of the pipe.
  for (;;) {
    auto n = child->Read(limit, buf, sizeof buf);
    ASSERT_TRUE(n) << n.error().text();
    if (*n == 0) break;
    out.append(buf, *n);
  }
  EXPECT_EQ(out, "RustDesk 1.4.9\nID: 4242424242\n");  // banner on standard error, ID on standard output
  auto code = proctest::AwaitExit(*child);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
}

TEST(Spawn, RefusesBadInputWithAnError) {
  TempDir tmp;
  std::string exe = CopyFake(tmp.sub("bin"), "fake.exe");
  // The cases after the missing program use one that exists, so that the bad input alone can cause
  // the refusal. The NUL argument is built with its length, 3, because a plain literal would end
  // at "a".
  struct Case {
    std::string what;
    sys::SpawnOptions options;
  } cases[] = {
      {"no program", {}},
      {"missing program", {.program = tmp.sub("bin/missing.exe")}},
      {"missing folder", {.program = exe, .dir = tmp.sub("nowhere")}},
      {"NUL in an argument", {.program = exe, .args = {std::string("a\0b", 3)}}},
      {"environment entry without a name", {.program = exe, .env = std::vector<std::string>{"=x"}}},
      {"environment entry without =", {.program = exe, .env = std::vector<std::string>{"PATH"}}},
  };
  for (const auto& c : cases) {
    auto child = sys::Child::Spawn(c.options);
    ASSERT_FALSE(child) << c.what;
    EXPECT_FALSE(child.error().text().empty()) << c.what;
  }
}

TEST(Spawn, ReadingWithoutCaptureIsAnError) {
  TempDir tmp;
  auto child = sys::Child::Spawn({.program = CopyFake(tmp.sub("bin"), "fake.exe"), .args = {"--get-id"}});
  ASSERT_TRUE(child);
  char buf[8];
  EXPECT_FALSE(child->Read(Context::Background(), buf, sizeof buf));
  (void)proctest::AwaitExit(*child);
}

}  // namespace
}  // namespace tervan::rustdesk
