// A session across a real day of a PC: the folder changed while live, and the wall
// clock stepped between the moments of a session. Real directories, the stand-in
// RustDesk as real child processes, the machine's own process list.
#include <gtest/gtest.h>

#include <functional>

#include "rustdesk/engine_fixture.h"

namespace tervan::rustdesk {
namespace {

using namespace enginetest;

struct Day : Machine {
  std::string options = sys::Join({config, "RustDesk2.toml"});
  std::string secrets = sys::Join({config, "RustDesk.toml"});
  std::string log = sys::Join({roaming, "RustDesk", "log"});
  std::string unpacked = sys::Join({local, "rustdesk"});
  ScopedEnv published{"FAKERUSTDESK_FORM", "published"};

  // A user who had no RustDesk folder before the session.
  void noFolderBefore() { ASSERT_FALSE(sys::RemoveAll(sys::Join({roaming, "RustDesk"}))); }

  void expectScratch(bool gone) {
    EXPECT_EQ(!proctest::Exists(log), gone) << log;
    EXPECT_EQ(!proctest::Exists(unpacked), gone) << unpacked;
  }
  void expectNothingOfTheSession() {
    EXPECT_EQ(runDirs(), std::vector<std::string>{});
    EXPECT_FALSE(recordLeft(state));
    EXPECT_FALSE(sessionProcessesRunning({{t.path()}})) << "no RustDesk left";
  }
};

// What RustDesk's settings, the user or the technician may do to the folder while live.
struct Change {
  const char* what;
  std::function<void(Day&)> apply;
};
const Change kChanges[] = {
    {"nothing", [](Day&) {}},
    {"the relay edited out of the options file",
     [](Day& d) { proctest::WriteText(d.options, "rendezvous_server = 'altro.server.it'\n"); }},
    {"the options file deleted", [](Day& d) { ASSERT_FALSE(sys::Remove(d.options)); }},
    {"the whole folder deleted", [](Day& d) { ASSERT_FALSE(sys::RemoveAll(d.config)); }},
    {"the password saved again", [](Day& d) { proctest::WriteText(d.secrets, "password = '00c2lnaWxsYXRv'\n"); }},
};

// A stop puts the folder back byte for byte whatever the session left in it, and takes
// away a folder that was not there before.
TEST_F(Day, AStopPutsTheFolderBackWhateverWasDoneToIt) {
  for (bool existed : {true, false}) {
    for (const auto& c : kChanges) {
      SCOPED_TRACE(std::string(c.what) + (existed ? "" : ", no folder before"));
      if (!existed) noFolderBefore();
      Engine e(state, settings());
      auto id = e.Start(Context::Background(), kOrder);
      ASSERT_TRUE(id) << id.error().text();
      c.apply(*this);
      Error err = e.Stop();
      EXPECT_FALSE(err) << err.text();
      if (existed) {
        EXPECT_EQ(proctest::ReadText(options), kUserOptions);
        EXPECT_EQ(proctest::ReadText(secrets), kUserSecrets);
      } else {
        EXPECT_FALSE(proctest::Exists(sys::Join({roaming, "RustDesk"})));
      }
      expectScratch(true);
      expectNothingOfTheSession();
      proctest::MakeDirs(config);
      proctest::WriteText(options, kUserOptions);
      proctest::WriteText(secrets, kUserSecrets);
    }
  }
}

// After a crash while live, recovery cannot tell a change made while live from one the
// user made since: an options file naming another server stays, but never with the
// help desk's password beside it; a folder with no options file holds nobody's
// configuration, and comes back whole.
TEST_F(Day, RecoveryNeverLeavesTheHelpDesksPassword) {
  const std::string edited = "rendezvous_server = 'altro.server.it'\n";
  struct Case {
    bool existed;
    const Change& change;
    std::string options, secrets;  // afterwards; empty: no such file
  };
  const Case cases[] = {
      {true, kChanges[0], kUserOptions, kUserSecrets}, {true, kChanges[1], edited, kUserSecrets},
      {true, kChanges[2], kUserOptions, kUserSecrets}, {true, kChanges[3], kUserOptions, kUserSecrets},
      {true, kChanges[4], kUserOptions, kUserSecrets}, {false, kChanges[0], "", ""},
      {false, kChanges[1], edited, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.change.what) + (c.existed ? "" : ", no folder before"));
    if (!c.existed) noFolderBefore();
    {
      Engine e(state, settings());
      auto id = e.Start(Context::Background(), kOrder);
      ASSERT_TRUE(id) << id.error().text();
      c.change.apply(*this);
      // The client dies here: the engine goes without a stop, RustDesk runs on.
    }
    Error err = Recover(state);
    EXPECT_FALSE(err) << err.text();
    EXPECT_EQ(proctest::Exists(options), !c.options.empty());
    EXPECT_EQ(proctest::ReadText(options), c.options);
    EXPECT_EQ(proctest::Exists(secrets), !c.secrets.empty());
    EXPECT_EQ(proctest::ReadText(secrets), c.secrets);
    expectScratch(true);
    expectNothingOfTheSession();
    ASSERT_FALSE(sys::RemoveAll(sys::Join({roaming, "RustDesk"})));
    proctest::MakeDirs(config);
    proctest::WriteText(options, kUserOptions);
    proctest::WriteText(secrets, kUserSecrets);
  }
}

// The wall clock stepped between the moments of a session (its preparation, the
// launch, the stop or the crash, and the recovery after it) changes nothing about
// which processes are the session's: its RustDesk, running from %LOCALAPPDATA%\rustdesk
// as published, is watched while live and stopped at the end. Processes keep the
// creation time stamped at the launch, so the offsets are given from there.
TEST_F(Day, AStepOfTheClockChangesNothingAboutWhichProcessesAreTheSessions) {
  struct Case {
    const char* what;
    Duration prepared, ended, recovered;  // the wall clock's offset at each moment
    bool crash;
  };
  const Duration h = std::chrono::hours(1);
  const Case cases[] = {
      {"no step, stopped", {}, {}, {}, false},
      {"an hour ahead between preparation and launch, stopped", -h, {}, {}, false},
      {"an hour back between preparation and launch, stopped", h, {}, {}, false},
      {"an hour ahead between launch and stop", {}, h, {}, false},
      {"an hour back between launch and stop", {}, -h, {}, false},
      {"a long queue: three hours ahead while waiting, stopped", -3 * h, {}, {}, false},
      {"no step, crashed", {}, {}, {}, true},
      {"an hour ahead between preparation and launch, crashed", -h, {}, {}, true},
      {"an hour back between preparation and launch, crashed", h, {}, {}, true},
      {"an hour ahead between launch and crash", {}, h, h, true},
      {"an hour back between launch and crash", {}, -h, -h, true},
      {"an hour ahead between crash and recovery", {}, {}, h, true},
      {"an hour back between crash and recovery", {}, {}, -h, true},
      {"a long queue: three hours ahead while waiting, crashed", -3 * h, {}, {}, true},
  };
  SteppedClock clock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EngineSettings s = settings();
    s.clock = &clock;
    {
      Engine e(state, s);
      clock.Set(c.prepared);
      ASSERT_FALSE(e.Prepare(Context::Background()));
      clock.Set({});
      auto id = e.Start(Context::Background(), kOrder);
      ASSERT_TRUE(id) << id.error().text();
      clock.Set(c.ended);
      // Several looks of the exit watcher, which needs two in a row without the
      // session's processes to end the session.
      EXPECT_FALSE(Sleep(Context::Background(), 10 * s.exitCheckEvery, Clock::Real()));
      EXPECT_FALSE(e.Exited().Closed()) << "the watcher lost the session's RustDesk";
      if (!c.crash) {
        Error err = e.Stop();
        EXPECT_FALSE(err) << err.text();
      }
    }
    if (c.crash) {
      clock.Set(c.recovered);
      Error err = Recover(state, RecoverySettings{.clock = &clock});
      EXPECT_FALSE(err) << err.text();
    }
    EXPECT_EQ(proctest::ReadText(options), kUserOptions);
    EXPECT_EQ(proctest::ReadText(secrets), kUserSecrets);
    expectNothingOfTheSession();
    // A stop has been there the whole time: the scratch folders are the session's. In
    // recovery they go only while the record is younger than three hours.
    expectScratch(!c.crash || c.recovered - c.prepared < kScratchAge);
    ASSERT_FALSE(sys::RemoveAll(log));
    ASSERT_FALSE(sys::RemoveAll(unpacked));
    clock.Set({});
  }
}

}  // namespace
}  // namespace tervan::rustdesk
