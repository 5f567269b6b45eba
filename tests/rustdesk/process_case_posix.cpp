// Linux file systems tell letter case apart, and so does the folder comparison.
#include <gtest/gtest.h>

#include "rustdesk/process.h"
#include "rustdesk/process_testing.h"

namespace tervan::rustdesk {
namespace {

using namespace proctest;

TEST(KillUnder, TellsFoldersApartByLetterCase) {
  TempDir tmp;
  Sleeper s = StartSleeper(tmp.sub("run-case"));
  EXPECT_FALSE(killUnder(tmp.sub("RUN-CASE")));
  CancelableContext poll(Context::Background());
  poll.Cancel();
  EXPECT_FALSE(s.child.Wait(poll.ctx())) << "a folder of another name was taken for it";
  proctest::End(s.child);
}

}  // namespace
}  // namespace tervan::rustdesk
