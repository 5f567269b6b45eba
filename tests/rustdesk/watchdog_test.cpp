#include "rustdesk/watchdog.h"

#include <gtest/gtest.h>

#include "rustdesk/errors.h"
#include "rustdesk/lock.h"
#include "rustdesk/process.h"
#include "rustdesk/process_testing.h"
#include "sys/fs.h"
#include "sys/process_list.h"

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
  EXPECT_TRUE(Lock(tmp.sub("state")).error().Is(ErrAlreadyOpen));

  ASSERT_FALSE(client->Kill());
  ASSERT_TRUE(proctest::AwaitExit(*client));
  EXPECT_TRUE(AwaitGone(child)) << "the client's child survived it";
  EXPECT_TRUE(Running(watchdog)) << "the watchdog died with the client";
  EXPECT_TRUE(Lock(tmp.sub("state"))) << "the watchdog holds the client's lock";
  EXPECT_FALSE(killUnder(tmp.sub("watchdog"), {}, {}));
}

}  // namespace
}  // namespace tervan::rustdesk
