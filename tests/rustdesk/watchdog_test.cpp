#include "rustdesk/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "rustdesk/engine_fixture.h"
#include "rustdesk/errors.h"
#include "rustdesk/fault_seam.h"
#include "rustdesk/lock.h"
#include "rustdesk/process.h"
#include "rustdesk/process_testing.h"
#include "sys/files/fs.h"
#include "sys/process/process_list.h"

namespace tervan::rustdesk {
namespace {

using namespace proctest;

// The second process plays the client: it ties its children to its life, holds the
// instance lock, starts a stand-in watchdog and a child, then waits to be killed.
TEST(ReaperHelper, DISABLED_StartsWatchdogAndChild) {
  std::string dir = HelperDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_FALSE(sys::TieChildrenToLife());
  auto l = Lock(sys::Join({dir, "state"}));
  ASSERT_TRUE(l);
  EXPECT_FALSE(startReaper(CopyFake(sys::Join({dir, "watchdog"}), "watchdog.exe")));
  std::string child_exe = CopyFake(sys::Join({dir, "child"}), "child.exe");
  auto child = sys::Child::Spawn({.program = child_exe, .args = {"--server"}});
  ASSERT_TRUE(child);
  WriteText(sys::Join({dir, "status"}), std::to_string(child->Pid()));
  HangForever();
}

TEST(SpawnReaper, WatchdogOutlivesAKilledClientWhoseChildrenEndWithIt) {
  TempDir tmp;
  MakeDirs(tmp.sub("state"));
  std::string report = tmp.sub("report");
  // The helper passes its environment, report file included, on to the watchdog.
  auto exe = sys::ExecutablePath();
  ASSERT_TRUE(exe);
  auto client = sys::Child::Spawn({.program = *exe,
                                   .args = {"--gtest_filter=ReaperHelper.DISABLED_StartsWatchdogAndChild",
                                            "--gtest_also_run_disabled_tests"},
                                   .env = EnvWith({"TERVAN_HELPER_DIR=" + tmp.path(),
                                                   "FAKERUSTDESK_REPORT=" + report})});
  ASSERT_TRUE(client) << client.error().text();
  ASSERT_TRUE(AwaitFile(tmp.sub("status"), [](const std::string& t) { return !t.empty(); }));
  uint32_t child = uint32_t(std::stoul(ReadText(tmp.sub("status"))));
  auto rows = AwaitReport(report, 2);
  uint32_t watchdog = 0;
  for (const auto& row : rows)
    if (row.size() == 3 && row[2] == "--reap") watchdog = uint32_t(std::stoul(row[0]));
  ASSERT_NE(watchdog, 0u) << "no watchdog started with the single argument --reap";
  EXPECT_TRUE(Lock(tmp.sub("state")).error().Is(ErrInstanceAlreadyOpen));

  ASSERT_FALSE(client->Kill());
  ASSERT_TRUE(proctest::AwaitExit(*client));
  EXPECT_TRUE(AwaitGone(child)) << "the client's child survived it";
  EXPECT_TRUE(Running(watchdog)) << "the watchdog died with the client";
  EXPECT_TRUE(Lock(tmp.sub("state"))) << "the watchdog holds the client's lock";
  EXPECT_FALSE(killUnder(tmp.sub("watchdog")));
}

// Time for a watchdog working on the test's thread: each pause it begins passes at
// once, right after `during` (given the pause's number, from 1) has run.
class Ticker {
 public:
  static constexpr Duration kStep = 4s;  // a pause's longest

  explicit Ticker(std::function<void(int)> during)
      : start_(clock_.Mono()), thread_([this, during = std::move(during)] {
          while (!done_) {
            if (!clock_.AwaitPending(1, std::chrono::milliseconds(20))) continue;
            during(++pauses_);
            clock_.Advance(kStep);
          }
        }) {}
  ~Ticker() {
    done_ = true;
    thread_.join();
  }

  reapPatience patience(Duration limit) const {
    return {.firstPause = 1s, .longestPause = kStep, .limit = limit, .clock = &clock_};
  }
  int pauses() const { return pauses_; }
  Duration elapsed() const { return clock_.Mono() - start_; }

 private:
  ManualClock clock_;
  MonoTime start_;
  std::atomic<bool> done_{false};
  std::atomic<int> pauses_{0};
  std::thread thread_;
};

struct Watchdog : enginetest::Recovery {
  // A session that died live: the user's folder holds our configuration, its copy
  // is in the run directory and the record names both.
  void diedLive() {
    backupConfig();
    ourConfig();
    writeCrumb(full(Clock::Real().Now()));
  }
  bool recordKept() { return proctest::Exists(sys::Join({state, "session.json"})); }
  // With Mode::Dead: the copy of the user's folder cannot be read (a scanner holds it)
  // until disarmed.
  faults::Filter onTheCopy() {
    return [b = backup](std::string_view, std::string_view path) { return path.starts_with(b); };
  }
};

TEST_F(Watchdog, ARecoveryThatFailsAtFirstIsTriedAgainUntilItSucceeds) {
  diedLive();
  faults::Armed held(faults::Mode::Dead, 1, onTheCopy());
  std::atomic<int> lockedInPause{0}, alsoHeld{0}, alsoHeldUnlocked{0};
  Ticker time([&](int pause) {
    if (!Lock(state)) ++lockedInPause;
    if (pause == 2) held.disarm();  // the scanner lets go
  });
  Error err = Reap(
      state,
      [&] {
        ++alsoHeld;
        if (Lock(state)) ++alsoHeldUnlocked;
      },
      time.patience(2min));
  EXPECT_FALSE(err) << err.text();
  EXPECT_EQ(time.pauses(), 2) << "the third try succeeded, and none followed";
  EXPECT_EQ(lockedInPause, 0) << "the lock is let go during a pause";
  EXPECT_EQ(alsoHeld, 1);
  EXPECT_EQ(alsoHeldUnlocked, 0) << "run with the lock held";
  expectClean();
  EXPECT_TRUE(Lock(state)) << "released at the end";
}

TEST_F(Watchdog, ARecoveryThatKeepsFailingEndsAfterTheLimitAndKeepsTheRecord) {
  diedLive();
  faults::Armed held(faults::Mode::Dead, 1, onTheCopy());
  const Duration limit = 30s;
  Ticker time([](int) {});
  Error err = Reap(state, {}, time.patience(limit));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text().rfind("ripristino di " + config + ": ", 0), 0u) << err.text();
  EXPECT_GT(time.pauses(), 2) << "tried again more than once";
  EXPECT_LE(time.elapsed(), limit) << "no try begins past the limit";
  EXPECT_GT(time.elapsed() + Ticker::kStep, limit) << "gave up before the limit";
  EXPECT_TRUE(recordKept()) << "left to the next start";
  EXPECT_EQ(runDirs(), std::vector<std::string>{run});
  EXPECT_NE(proctest::ReadText(sys::Join({config, "RustDesk2.toml"})), enginetest::kUserOptions);
  EXPECT_TRUE(Lock(state)) << "released at the end";
}

TEST_F(Watchdog, AClientStartedDuringAPauseTakesTheRecoveryOver) {
  diedLive();
  faults::Armed held(faults::Mode::Dead, 1, onTheCopy());
  std::optional<InstanceLock> client;
  std::atomic<bool> started{false};
  Ticker time([&](int) {
    if (client) return;
    auto l = Lock(state);
    if (!l) return;
    client.emplace(std::move(*l));
    started = true;
  });
  Error err = Reap(state, {}, time.patience(2min));
  ASSERT_TRUE(started) << "a new client could not start while the watchdog waited";
  EXPECT_TRUE(err) << "this watchdog did not finish it";
  EXPECT_EQ(time.pauses(), 1) << "no try without the lock";
  EXPECT_TRUE(recordKept());
  EXPECT_TRUE(Lock(state).error().Is(ErrInstanceAlreadyOpen)) << "the client's lock is its own";

  // That client recovers at its start, under its lock, once the copy can be read.
  held.disarm();
  EXPECT_FALSE(Recover(state));
  client.reset();
  expectClean();
}

}  // namespace
}  // namespace tervan::rustdesk
