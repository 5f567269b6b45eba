// A test program that is ended half-way, as its time limit ends it, leaves no
// process behind: neither the stand-in RustDesk it started nor the copy that one
// started in turn. One left running would make every later engine test see
// "RustDesk already running".
#include <gtest/gtest.h>

#include "rustdesk/engine.h"
#include "rustdesk/process_testing.h"
#include "sys/files/fs.h"

namespace tervan::rustdesk {
namespace {

using namespace proctest;

TEST(EndsWhole, AProgramEndedHalfWayLeavesNoProcessBehind) {
  TempDir tmp;
  auto helper = StartHelper("EndsWholeHelper.DISABLED_StartsRustDeskAndHangs", tmp.path());
  ASSERT_TRUE(helper) << helper.error().text();
  ASSERT_EQ(AwaitReport(tmp.sub("report"), 2).size(), 2u) << "the helper's RustDesk and its copy never both started";
  ASSERT_TRUE(sessionProcessesRunning({{tmp.path()}}));

  ASSERT_FALSE(helper->Kill());
  ASSERT_TRUE(AwaitExit(*helper));
  EXPECT_TRUE(AwaitTrue([&] { return !sessionProcessesRunning({{tmp.path()}}); },
                        "the helper's RustDesk and its copy to end with it"));
}

// The program being ended: it starts a stand-in RustDesk, which starts a copy of
// itself in LOCALAPPDATA, and waits to be killed.
TEST(EndsWholeHelper, DISABLED_StartsRustDeskAndHangs) {
  const std::string dir = HelperDir();
  ASSERT_FALSE(dir.empty());
  const std::string exe = CopyFake(sys::Join({dir, "run"}), "rustdesk.exe");
  auto rustdesk = sys::Child::Spawn({.program = exe,
                                     .dir = sys::Join({dir, "run"}),
                                     .env = EnvWith({"APPDATA=" + sys::Join({dir, "roaming"}),
                                                     "LOCALAPPDATA=" + sys::Join({dir, "local"}),
                                                     "FAKERUSTDESK_REPORT=" + sys::Join({dir, "report"}),
                                                     "FAKERUSTDESK_MODE=noconfirm"})});
  ASSERT_TRUE(rustdesk) << rustdesk.error().text();
  HangForever();
}

}  // namespace
}  // namespace tervan::rustdesk
