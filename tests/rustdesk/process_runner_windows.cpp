// Who runs a process, as the Windows process list tells it: each process's account
// compared with ours, which is read from our own token and may fail to be.
#include <gtest/gtest.h>

#include <optional>

#include "rustdesk/fault_seam.h"
#include "rustdesk/process_testing.h"
#include "sys/process/process_list.h"

namespace tervan::rustdesk {
namespace {

using namespace proctest;

// Without our own account no process is known to be ours, nor the system's (we might
// run as the system ourselves): the account says nothing, rather than make every
// process another account's. A child of ours, in our logon session, is then unknown.
TEST(EachProcess, WithoutOurOwnAccountNamesNoProcessAnotherAccounts) {
  TempDir tmp;
  Sleeper s = StartSleeper(tmp.sub("p"), "rustdesk.exe");
  struct Case {
    const char* what;
    faults::Mode token;
    sys::Runner child;
  };
  const Case cases[] = {
      {"our account read", faults::Mode::Count, sys::Runner::Us},
      {"our account unreadable", faults::Mode::Dead, sys::Runner::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    faults::Armed a(c.token, 1, [](std::string_view op, std::string_view) { return op == "token"; });
    std::optional<sys::Runner> seen;
    int placed = 0;  // as ours or the system's
    ASSERT_TRUE(sys::EachProcess([&](const sys::ProcessEntry& e) {
      if (e.pid == s.child.Pid()) seen = e.runner;
      placed += e.runner == sys::Runner::Us || e.runner == sys::Runner::System;
    }));
    EXPECT_EQ(a.count(), 1) << "the list did not read our account";
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, c.child);
    if (c.child == sys::Runner::Unknown) {
      EXPECT_EQ(placed, 0) << "placed without our account";
    }
  }
  proctest::End(s.child);
}

}  // namespace
}  // namespace tervan::rustdesk
