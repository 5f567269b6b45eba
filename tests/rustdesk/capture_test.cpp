#include "rustdesk/capture.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "rustdesk/probes.h"
#include "rustdesk/fault_seam.h"
#include "rustdesk/process.h"
#include "rustdesk/process_testing.h"
#include "sys/process/process_list.h"

namespace tervan::rustdesk {
namespace {

using namespace proctest;
using namespace std::chrono_literals;

TEST(RunCapture, CollectsOutputAndErrorFromTheProgramsFolder) {
  struct Case {
    std::string mode;
    std::string want;
  } cases[] = {
      {"", "RustDesk 1.4.9\nID: 123456789\n"},
      {"noid", "RustDesk 1.4.9\nID: not available yet\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    TempDir tmp;
    std::string exe = CopyFake(tmp.sub("bin"), "probe.exe"), report = tmp.sub("report");
    auto env = EnvWith({"FAKERUSTDESK_MODE=" + c.mode, "FAKERUSTDESK_REPORT=" + report});
    EXPECT_EQ(runCapture(Context::Background(), env, exe, {"--get-id"}), c.want);
    auto rows = ReportRows(report);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(sys::ComparablePath(rows[0][1]), sys::ComparablePath(tmp.sub("bin")));
  }
}

TEST(RunCapture, MissingProgramGivesNoText) {
  TempDir tmp;
  EXPECT_EQ(runCapture(Context::Background(), EnvWith({}), tmp.sub("missing.exe"), {"--get-id"}), "");
}

// A query that never ends is killed when its time is up: by the caller's context or
// by the 20-second limit, here on a manual clock.
TEST(RunCapture, KillsAHangingQueryAtTheEndOfItsTime) {
  for (bool by_limit : {false, true}) {
    SCOPED_TRACE(by_limit ? "20-second limit" : "caller's context");
    TempDir tmp;
    std::string exe = CopyFake(tmp.sub("bin"), "probe.exe"), report = tmp.sub("report");
    auto env = EnvWith({"FAKERUSTDESK_MODE=hangid", "FAKERUSTDESK_REPORT=" + report});
    ManualClock clock;
    CancelableContext ctx(Context::Background());
    std::string out;
    std::thread run([&] { out = runCapture(ctx.ctx(), env, exe, {"--get-id"}, clock); });

    auto rows = AwaitReport(report, 1);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(clock.AwaitPending(1, 60s));
    if (by_limit) {
      clock.Advance(20s - 1ns);
      EXPECT_TRUE(Running(uint32_t(std::stoul(rows[0][0]))));
      clock.Advance(1ns);
    } else {
      ctx.Cancel();
    }
    run.join();
    EXPECT_EQ(out, "RustDesk 1.4.9\n");
    EXPECT_FALSE(Running(uint32_t(std::stoul(rows[0][0]))));
  }
}

// A query that cannot be killed (the system refuses) holds the start, and the stop
// that waits for it, no longer than a grace after its limit; the sweep stops it later.
TEST(RunCapture, AQueryThatCannotBeKilledIsGivenUpAfterAGrace) {
  TempDir tmp;
  std::string exe = CopyFake(tmp.sub("bin"), "probe.exe"), report = tmp.sub("report");
  auto env = EnvWith({"FAKERUSTDESK_MODE=hangid", "FAKERUSTDESK_REPORT=" + report});
  ManualClock clock;
  faults::Armed refused(
      faults::Mode::Dead, 1, [](std::string_view op, std::string_view) { return op == "kill"; },
      faults::Threads::Every);
  std::promise<std::string> out;
  std::thread run([&] { out.set_value(runCapture(Context::Background(), env, exe, {"--get-id"}, clock)); });
  {
    Limit limit("a query whose kill is refused", std::chrono::seconds(240));
    auto rows = AwaitReport(report, 1);
    EXPECT_EQ(rows.size(), 1u);
    // Past the limit its grace is over at once, and a kill refused is not waited on.
    EXPECT_TRUE(clock.AwaitPending(1, 60s)) << "the 20-second limit";
    clock.Advance(20s);
    run.join();
  }
  EXPECT_EQ(out.get_future().get(), "RustDesk 1.4.9\n");
  EXPECT_EQ(refused.count(), 1) << "one kill, refused";
  refused.disarm();
  EXPECT_FALSE(killUnder(tmp.sub("bin")));
}

// The published build's launcher exits at once; the program it started in
// %LOCALAPPDATA%\rustdesk prints the ID on the same output later. However long that
// takes within the limit, the ID is read, and it is the program's, not the digits of
// the account's folder in the launcher's lines.
TEST(RunCapture, ReadsTheIDThatThePublishedLauncherLeavesBehind) {
  TempDir tmp;
  std::string exe = CopyFake(tmp.sub("bin"), "rustdesk.exe"), report = tmp.sub("report"), gate = tmp.sub("gate");
  auto env = EnvWith({"FAKERUSTDESK_FORM=published", "FAKERUSTDESK_ACCOUNT=20481234", "FAKERUSTDESK_ID_AFTER=" + gate,
                      "FAKERUSTDESK_REPORT=" + report, "APPDATA=" + tmp.sub("roaming"),
                      "LOCALAPPDATA=" + tmp.sub("local")});
  ManualClock clock;
  std::string out;
  std::thread run([&] { out = runCapture(Context::Background(), env, exe, {"--get-id"}, clock); });
  auto rows = AwaitReport(report, 2);  // the launcher and the program it started
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(AwaitGone(uint32_t(std::stoul(rows[0][0])))) << "the launcher ends at once";
  // A reader that timed its end from the launcher's would arm a timer now: let it.
  (void)clock.AwaitPending(2, std::chrono::milliseconds(500));
  clock.Advance(19s);
  WriteText(gate, "");
  run.join();
  EXPECT_EQ(out,
            "executing C:\\Users\\20481234\\AppData\\Local\\rustdesk\\rustdesk.exe\n"
            "is windows7: false\nWindows version: 10.0\n123456789\n");
  EXPECT_EQ(parseID(out), "123456789");
}

// A process that keeps the output open without ever printing an ID line holds the
// query up to the limit, no longer; it is not killed by it either.
TEST(RunCapture, AProcessHoldingTheOutputOpenIsCutAtTheLimit) {
  TempDir tmp;
  std::string exe = CopyFake(tmp.sub("bin"), "probe.exe"), report = tmp.sub("report");
  auto env = EnvWith({"FAKERUSTDESK_MODE=holdid", "FAKERUSTDESK_REPORT=" + report});
  ManualClock clock;
  std::string out;
  std::thread run([&] { out = runCapture(Context::Background(), env, exe, {"--get-id"}, clock); });

  auto rows = AwaitReport(report, 2);  // the query and the grandchild it leaves
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(AwaitGone(uint32_t(std::stoul(rows[0][0])))) << "the query ends";
  ASSERT_TRUE(clock.AwaitPending(1, 60s)) << "the limit";
  clock.Advance(20s);
  run.join();
  EXPECT_EQ(out, "RustDesk 1.4.9\nID: 123456789\n");
  uint32_t grandchild = uint32_t(std::stoul(rows[1][0]));
  EXPECT_TRUE(Running(grandchild));
  EXPECT_FALSE(killUnder(tmp.sub("bin")));
  EXPECT_FALSE(Running(grandchild));
}

}  // namespace
}  // namespace tervan::rustdesk
