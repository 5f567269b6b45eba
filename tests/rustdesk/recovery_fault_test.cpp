// The user's RustDesk configuration under faults: every file and process operation
// from the snapshot to the end of recovery made to fail in turn, or the client made
// to stop dead there; and what a crash, a held file or a foreign record can leave.
#include <gtest/gtest.h>

#include <cstdio>

#include "rustdesk/config.h"
#include "rustdesk/engine_fixture.h"
#include "rustdesk/fault_seam.h"
#include "rustdesk/locations.h"

namespace tervan::rustdesk {
namespace {

using namespace enginetest;
using faults::Mode;

const SysTime kOld = SysTime(std::chrono::seconds(1'600'000'000));
const bool kWindows = sys::kSeparator == '\\';

// A range of rows of a fault table; last 0 runs to the table's end.
struct Rows {
  int first, last;
};
void PrintTo(const Rows& r, std::ostream* os) { *os << "rows " << r.first << " to " << (r.last ? std::to_string(r.last) : "the end"); }
constexpr int kRowsPerTest = 30;
// A session makes about 350 operations today: twelve ranges keep the last one short.
constexpr int kRanges = 12;
// One row is one session and a recovery, a second or two; a row far past that is stuck.
constexpr auto kRowLimit = std::chrono::seconds(90);

// False until `from` matches an operation, true for that one and every later one:
// with Mode::Dead and n = 1, the client stops dead at that operation.
faults::Filter deadFrom(faults::Filter from) {
  auto dead = std::make_shared<bool>(false);
  return [dead, from](std::string_view op, std::string_view path) { return *dead || (*dead = from(op, path)); };
}

// A user with a lived-in RustDesk folder: files of several modes and old times,
// a subfolder, and a link to a folder elsewhere.
struct Lived : Machine {
  std::map<std::string, std::string> before;
  bool hasRustDesk = true;

  void SetUp() override {
    Machine::SetUp();
    if (HasFatalFailure()) return;
    proctest::MakeDirs(local);
    if (!hasRustDesk) {
      ASSERT_FALSE(sys::RemoveAll(sys::Join({roaming, "RustDesk"})));
      before = user();
      return;
    }
    file("RustDesk2.toml", kUserOptions);
    file("RustDesk.toml", kUserSecrets);
    file("RustDesk_local.toml", "[ui]\ntheme = 'dark'\n");
    file("RustDesk_hwcodec.toml", "ram = 4\n", 0444);
    file("peers/111222333.toml", "peer\n");
    file("peers/old.toml", "old\n");
    proctest::MakeDirs(t.sub("elsewhere/shared"));
    ASSERT_FALSE(wstest::MakeSymlink(t.sub("elsewhere/shared"), sys::Join({config, "shared"})));
    proctest::WriteText(sys::Join({roaming, "RustDesk", "notes.txt"}), "mine\n");
    before = user();
  }

  void file(const std::string& rel, const std::string& data, uint32_t mode = 0600) {
    std::string path = sys::Join({config, rel});
    proctest::MakeDirs(sys::Dir(path));
    proctest::WriteText(path, data);
    ASSERT_FALSE(sys::Chmod(path, mode));
    ASSERT_FALSE(sys::SetMtime(path, kOld));
  }

  // Both of the user's folders as a user would see them.
  std::map<std::string, std::string> user() {
    std::map<std::string, std::string> out;
    for (const auto& [root, tag] : {std::pair{roaming, "roaming "}, std::pair{local, "local "}})
      for (auto& [rel, d] : wstest::Describe(root)) out[tag + rel] = d;
    return out;
  }

  // What RustDesk does to the folder while the technician is connected.
  void liveChanges() {
    faults::Muted m;
    if (!hasRustDesk) {
      proctest::MakeDirs(sys::Join({config, "peers"}));
      proctest::WriteText(sys::Join({config, "peers", "444555666.toml"}), "new peer\n");
      return;
    }
    proctest::WriteText(sys::Join({config, "RustDesk_local.toml"}), "[ui]\ntheme = 'light'\n");
    proctest::WriteText(sys::Join({config, "peers", "444555666.toml"}), "new peer\n");
    ASSERT_FALSE(sys::Remove(sys::Join({config, "peers", "old.toml"})));
  }

  // The operations of the session and its recovery, in an order that does not depend
  // on timing: RustDesk's own secrets file is read while the engine waits for
  // RustDesk, as often as that takes, so those reads are not counted.
  faults::Filter window() {
    std::string root = t.path(), secrets = sys::Join({config, "RustDesk.toml"});
    return [root, secrets](std::string_view op, std::string_view path) {
      if (path.empty()) return op == "processes" || op == "terminate" || op == "kill";
      if (!path.starts_with(root)) return false;
      return !(path == secrets && (op == "open" || op == "read" || op == "close"));
    };
  }

  EngineSettings quick() {
    EngineSettings s = settings();
    s.confirmEvery = std::chrono::milliseconds(10);
    return s;
  }

  struct Life {
    int ops = 0, renames = 0;
    std::vector<std::string> log;
    std::string torn;  // the file whose data a power cut lost
    Result<std::string> started = std::string();
    Error stopped;

    // The n-th counted operation, for messages.
    std::string at(int n) const { return size_t(n) <= log.size() ? log[n - 1] : "?"; }
  };
  // One client's life from Start to a recovery, with the fault as planned; then the
  // fault is gone, as it is for the next start or the watchdog.
  Life session(Mode mode, int n, const EngineSettings& s) { return life(mode, n, s, window(), true); }
  // The same with the operations `counted`, and without the recovery when the stop
  // is all there is to it.
  Life life(Mode mode, int n, const EngineSettings& s, faults::Filter counted, bool recover) {
    Engine e(state, s);
    EXPECT_FALSE(e.Prepare(Context::Background()));
    faults::Armed a(mode, n, std::move(counted));
    Life l;
    l.started = e.Start(Context::Background(), kOrder);
    if (l.started) liveChanges();
    l.stopped = e.Stop();
    if (recover) (void)Recover(state);
    a.disarm();
    l.ops = a.count();
    l.renames = a.renames();
    l.log = a.log();
    l.torn = a.torn();
    return l;
  }

  void expectRestored(const std::string& what) {
    Error err = Recover(state);
    EXPECT_FALSE(err) << what << "\n" << err.text();
    EXPECT_EQ(user(), before) << what;
    EXPECT_EQ(runDirs(), std::vector<std::string>{}) << what;
    EXPECT_FALSE(proctest::Exists(sys::Join({state, "session.json"}))) << what;
    EXPECT_FALSE(sessionProcessesRunning({{t.path()}})) << what;
  }

  // Rows [rows.first, rows.last] of the table (to its end when last is 0): the
  // session with the fault at that operation. Each row is printed before it runs, so
  // a run that is cut short shows where it stood, and has a limit of its own. A hold
  // is waited out within the session itself: the session must start and stop as if
  // nothing had happened, with no recovery after it.
  void everyOperation(Mode mode, Rows rows) {
    ScopedEnv noChild("FAKERUSTDESK_MODE", "nochild");
    const EngineSettings s = quick();
    const bool held = mode == Mode::Held;
    const faults::Filter counted = held ? fileWindow() : window();
    const Life plain = life(Mode::Count, 0, s, counted, !held);
    expectRestored("without a fault");
    const int total = plain.ops;
    ASSERT_GT(total, 0);
    RecordProperty("operations", total);
    const int last = rows.last == 0 ? total : std::min(rows.last, total);
    if (rows.first > total) GTEST_SKIP() << "the session has " << total << " operations";
    const char* how = mode == Mode::Once ? "failing: #" : held ? "held: #" : "dead at: #";
    for (int n = rows.first; n <= last && !HasFailure(); ++n) {
      const std::string at = how + std::to_string(n) + "/" + std::to_string(total) + " " + plain.log[n - 1];
      proctest::Limit limit(at, kRowLimit);
      Life l = life(mode, n, s, counted, !held);
      const std::string where = at + (size_t(n) <= l.log.size() && l.log[n - 1] != plain.log[n - 1]
                                          ? " (met instead: " + l.log[n - 1] + ")"
                                          : "");
      if (held) {
        EXPECT_TRUE(l.started) << where << "\n" << (l.started ? "" : l.started.error().text());
        EXPECT_FALSE(l.stopped) << where << "\n" << l.stopped.text();
      }
      expectRestored(where);
    }
  }

  // The file operations: those another program's hold can refuse (not closing a
  // file, nor the process list).
  faults::Filter fileWindow() {
    return [w = window()](std::string_view op, std::string_view path) {
      return !path.empty() && op != "close" && w(op, path);
    };
  }

  // Each file written and renamed into place losing its data to a power cut just
  // after: the next start puts the folder back, or keeps everything and says so;
  // never is a copy that is still needed swept away.
  void everyRenameTorn(Mode mode) {
    ScopedEnv noChild("FAKERUSTDESK_MODE", "nochild");
    const EngineSettings s = quick();
    const int renames = session(Mode::Count, 0, s).renames;
    expectRestored("without a power cut");
    ASSERT_GT(renames, 0);
    RecordProperty("renames", renames);
    int kept = 0;
    for (int n = 1; n <= renames && !HasFailure(); ++n) {
      const std::string row = std::string(mode == Mode::TornZero ? "zero-filled" : "emptied") + " after rename #" +
                              std::to_string(n) + "/" + std::to_string(renames);
      proctest::Limit limit(row, kRowLimit);
      const std::string at = row + ": " + session(mode, n, s).torn;
      Error err = Recover(state);
      std::printf("%s: %s\n", at.c_str(), err ? "kept" : "restored");
      if (!err) {
        EXPECT_EQ(user(), before) << at;
        EXPECT_EQ(runDirs(), std::vector<std::string>{}) << at;
        EXPECT_FALSE(proctest::Exists(sys::Join({state, "session.json"}))) << at;
        continue;
      }
      // Kept: the record that says so (cleanup_pending), the run directory with its copy.
      ++kept;
      EXPECT_TRUE(recordLeft(state)) << at << "\n" << err.text();
      EXPECT_EQ(runDirs().size(), 1u) << at << "\n" << err.text();
      std::printf("%s: everything kept, reported as: %s\n", at.c_str(), err.text().c_str());
      // A person takes it from here; the next run starts on a fresh machine.
      for (const auto& dir : {state, roaming, local}) ASSERT_FALSE(wstest::RemoveTree(dir));
      SetUp();
    }
    RecordProperty("kept", kept);
  }
};

// A user who has never had RustDesk: everything the session made goes.
struct NoRustDeskYet : Lived {
  NoRustDeskYet() { hasRustDesk = false; }
};

// The tables are cut into CTest tests of a few dozen rows each, so that one stuck row
// costs its own test's limit, not the run; the last range runs to the table's end,
// however long the session grows.
std::vector<Rows> rowRanges() {
  std::vector<Rows> out;
  for (int i = 0; i < kRanges; ++i) {
    const int first = 1 + i * kRowsPerTest;
    out.push_back({first, i + 1 == kRanges ? 0 : first + kRowsPerTest - 1});
  }
  return out;
}
std::string rowsName(const ::testing::TestParamInfo<Rows>& info) {
  const Rows& r = info.param;
  return "ops_" + std::to_string(r.first) + "_" + (r.last == 0 ? std::string("on") : std::to_string(r.last));
}

struct LivedAt : Lived, ::testing::WithParamInterface<Rows> {};
struct NoRustDeskYetAt : NoRustDeskYet, ::testing::WithParamInterface<Rows> {};

TEST_P(LivedAt, EachOperationFailingOnceLeavesTheFolderAsItWas) { everyOperation(Mode::Once, GetParam()); }
TEST_P(LivedAt, StoppingDeadAtAnyOperationLeavesTheFolderAsItWas) { everyOperation(Mode::Dead, GetParam()); }
TEST_P(NoRustDeskYetAt, EachOperationFailingOnceLeavesNothingBehind) { everyOperation(Mode::Once, GetParam()); }
TEST_P(NoRustDeskYetAt, StoppingDeadAtAnyOperationLeavesNothingBehind) { everyOperation(Mode::Dead, GetParam()); }
TEST_P(LivedAt, EachOperationHeldForAMomentIsWaitedOut) { everyOperation(Mode::Held, GetParam()); }
TEST_P(NoRustDeskYetAt, EachOperationHeldForAMomentIsWaitedOut) { everyOperation(Mode::Held, GetParam()); }
INSTANTIATE_TEST_SUITE_P(Table, LivedAt, ::testing::ValuesIn(rowRanges()), rowsName);
INSTANTIATE_TEST_SUITE_P(Table, NoRustDeskYetAt, ::testing::ValuesIn(rowRanges()), rowsName);

TEST_F(Lived, StoppingDeadAfterEachRenameWithItsDataZeroFilledLosesNothing) { everyRenameTorn(Mode::TornZero); }
TEST_F(Lived, StoppingDeadAfterEachRenameWithItsDataEmptiedLosesNothing) { everyRenameTorn(Mode::TornEmpty); }
TEST_F(NoRustDeskYet, StoppingDeadAfterEachRenameWithItsDataZeroFilledLosesNothing) {
  everyRenameTorn(Mode::TornZero);
}
TEST_F(NoRustDeskYet, StoppingDeadAfterEachRenameWithItsDataEmptiedLosesNothing) { everyRenameTorn(Mode::TornEmpty); }

TEST_F(Lived, ARestoreCutShortIsFinishedByRecovery) {
  Engine e(state, quick());
  ASSERT_TRUE(e.Start(Context::Background(), kOrder));
  liveChanges();
  {
    // Putting back RustDesk_local.toml fails: the options file, put back before it in
    // name order, must not tell recovery that the folder is the user's again.
    faults::Armed a(Mode::Once, 1, [](std::string_view op, std::string_view path) {
      return op == "create" && path.find("RustDesk_local.toml") != std::string_view::npos;
    });
    EXPECT_TRUE(e.Stop().Is(ErrTeardownIncomplete));
  }
  EXPECT_TRUE(proctest::Exists(sys::Join({state, "session.json"})));
  expectRestored("after the failed stop");
}

TEST_F(Lived, ACrashWhileWritingTheConfigurationLeavesNoTemporaryFile) {
  for (std::string_view name : {kOptionsFile, kSecretsFile}) {
    SCOPED_TRACE(name);
    const std::string target = sys::Join({config, name});
    {
      Engine e(state, quick());
      faults::Armed a(Mode::Dead, 1, deadFrom([target](std::string_view op, std::string_view path) {
                        return op == "rename" && path == target;
                      }));
      EXPECT_FALSE(e.Start(Context::Background(), kOrder));
    }
    expectRestored(std::string("dead while renaming ") + std::string(name));
  }
}

TEST_F(Machine, WritingTheConfigurationKeepsTheModeOfTheUsersFolder) {
  // A mode of the user's own that ours (0700) is not: read-only on Windows.
  const uint32_t mine = kWindows ? 0555 : 0750;
  ASSERT_FALSE(sys::Chmod(config, mine));
  const uint32_t want = sys::Lstat(config)->mode;
  ASSERT_FALSE(writeConfig(config, kOrder.Relay, kOrder.Key, kOrder.Password));
  EXPECT_EQ(sys::Lstat(config)->mode, want);

  // A folder that was not there is ours, and private.
  const std::string fresh = t.sub("fresh/RustDesk/config");
  ASSERT_FALSE(writeConfig(fresh, kOrder.Relay, kOrder.Key, kOrder.Password));
  EXPECT_EQ(sys::Lstat(fresh)->mode, kWindows ? 0777u : 0700u);
  ASSERT_FALSE(sys::Chmod(config, 0700));
}

TEST_F(Machine, AScratchDirectoryThatCannotBeExaminedStopsTheStart) {
  const std::string scratch = sys::Join({local, "rustdesk"});
  proctest::MakeDirs(scratch);
  proctest::WriteText(sys::Join({scratch, "mine.txt"}), "mine");
  Engine e(state, settings());
  ASSERT_FALSE(e.Prepare(Context::Background()));
  Result<std::string> id;
  {
    faults::Armed a(Mode::Dead, 1, [scratch](std::string_view op, std::string_view path) {
      return op == "lstat" && path == scratch;
    });
    id = e.Start(Context::Background(), kOrder);
  }
  ASSERT_FALSE(id) << "a directory that may have existed was taken for a new one";
  EXPECT_TRUE(id.error().Is(ErrPrepareFailed)) << id.error().text();
  EXPECT_FALSE(e.Stop());
  EXPECT_EQ(proctest::ReadText(sys::Join({scratch, "mine.txt"})), "mine");
  EXPECT_EQ(runDirs(), std::vector<std::string>{});
}

TEST_F(Machine, TheExitWatcherTakesAFailedLookForARunningSession) {
  const std::vector<std::string> session{t.sub("run")};
  EXPECT_FALSE(sessionProcessesRunning({session})) << "nothing runs there";
  {
    faults::Armed a(Mode::Dead, 1, [](std::string_view op, std::string_view) { return op == "processes"; });
    EXPECT_TRUE(sessionProcessesRunning({session})) << "no process list";
  }
  proctest::Sleeper rustdesk = proctest::StartSleeper(t.sub("somewhere"), "rustdesk.exe");
  {
    faults::Armed a(Mode::Dead, 1, [](std::string_view op, std::string_view) { return op == "openprocess"; });
    EXPECT_TRUE(sessionProcessesRunning({session})) << "a RustDesk that cannot be opened";
  }
  proctest::End(rustdesk.child);
}

TEST_F(Recovery, ANewSessionFinishesTheRecordOfAnEarlierOneFirst) {
  ourConfig();
  proctest::MakeDirs(run);  // the earlier session's copy cannot be read back: its restore fails
  writeCrumb(full(Clock::Real().Now()));
  const std::string crumb = proctest::ReadText(sys::Join({state, "session.json"}));
  {
    Engine e(state, settings());
    Error err = e.Prepare(Context::Background());
    EXPECT_TRUE(err.Is(ErrPrepareFailed)) << err.text();
    EXPECT_FALSE(e.Stop());
  }
  EXPECT_EQ(proctest::ReadText(sys::Join({state, "session.json"})), crumb) << "the record was overwritten";
  EXPECT_EQ(runDirs(), std::vector<std::string>{run});

  // Once the earlier restore can be made, the new session goes ahead after it.
  proctest::MakeDirs(backup);
  proctest::WriteText(sys::Join({backup, "RustDesk2.toml"}), kUserOptions);
  proctest::WriteText(sys::Join({backup, "RustDesk.toml"}), kUserSecrets);
  Engine e(state, settings());
  EXPECT_FALSE(e.Prepare(Context::Background()));
  EXPECT_EQ(proctest::ReadText(sys::Join({config, "RustDesk2.toml"})), kUserOptions);
  EXPECT_EQ(runDirs().size(), 1u);
  EXPECT_NE(runDirs()[0], run);
  EXPECT_FALSE(e.Stop());
  expectClean();
}

TEST_F(Recovery, ARecordThatCannotBeReadKeepsEveryRunDirectory) {
  proctest::MakeDirs(run);
  proctest::MakeDirs(sys::Join({state, "run-00000000000000bb"}));
  writeCrumb(full(Clock::Real().Now()));
  {
    // Held by a scanner, say: it is there, it cannot be opened.
    faults::Armed a(Mode::Dead, 1, [](std::string_view op, std::string_view path) {
      return op == "open" && path.ends_with("session.json");
    });
    Error err = Recover(state);
    EXPECT_NE(err.text().find("session.json"), std::string::npos) << err.text();
  }
  EXPECT_EQ(runDirs().size(), 2u);
  EXPECT_TRUE(proctest::Exists(sys::Join({state, "session.json"})));
}

TEST_F(Recovery, TheKeptRunDirectoryIsRecognisedInAnyLetterCase) {
  // The record names the state directory in other letters: the same place on
  // Windows; natively another place, which the record may not name at all.
  std::string upper = state;
  for (size_t i = upper.size() - std::string_view("state").size(); i < upper.size(); ++i)
    upper[i] = char(upper[i] - 'a' + 'A');
  ourConfig();
  proctest::MakeDirs(run);  // no copy: the restore fails and the run directory is kept
  breadcrumb b = full(Clock::Real().Now());
  b.RunDir = sys::Join({upper, sys::Base(run)});
  b.Guards[0].Backup = sys::Join({b.RunDir, "backup", "0"});
  writeCrumb(b);
  EXPECT_TRUE(Recover(state));
  EXPECT_EQ(runDirs(), std::vector<std::string>{run});
}

TEST_F(Recovery, ARecordNamingOtherPlacesStopsAndDeletesNothing) {
  const SysTime now = Clock::Real().Now();
  struct Case {
    const char* name;
    bool inState;  // the victim is a folder of the state directory
    std::function<void(Recovery&, breadcrumb&, const std::string& victim)> record;
  };
  const Case cases[] = {
      {"run directory outside the state directory", false,
       [](Recovery&, breadcrumb& b, const std::string& victim) { b.RunDir = victim; }},
      {"run directory that is no run directory", true,
       [](Recovery& r, breadcrumb& b, const std::string&) { b.RunDir = sys::Join({r.state, "victim"}); }},
      {"run directory that is the state directory", true, [](Recovery& r, breadcrumb& b, const std::string&) {
         b.RunDir = r.state;
       }},
      {"new scratch directory elsewhere", false,
       [](Recovery&, breadcrumb& b, const std::string& victim) { b.Scratch.push_back({victim, false}); }},
      {"kill directory elsewhere", false,
       [](Recovery&, breadcrumb& b, const std::string& victim) { b.KillDirs.push_back(victim); }},
      {"guarded directory elsewhere", false,
       [](Recovery& r, breadcrumb& b, const std::string& victim) {
         proctest::WriteText(sys::Join({victim, "RustDesk2.toml"}), "x = '" + r.full(SysTime{}).Relay + "'\n");
         b.Guards.push_back({victim, sys::Join({b.RunDir, "backup", "1"}), false});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string victim = c.inState ? sys::Join({state, "victim"}) : t.sub("victim/run-00000000000000ff");
    proctest::MakeDirs(victim);
    proctest::WriteText(sys::Join({victim, "keep.txt"}), "keep");
    proctest::Sleeper sleeper = proctest::StartSleeper(victim);
    proctest::MakeDirs(run);
    breadcrumb b{.RunDir = run, .Created = now};
    c.record(*this, b, victim);
    writeCrumb(b);

    Error err = Recover(state);
    EXPECT_NE(err.text().find("percorso non ammesso"), std::string::npos) << err.text();
    EXPECT_EQ(proctest::ReadText(sys::Join({victim, "keep.txt"})), "keep");
    EXPECT_TRUE(proctest::Running(sleeper.child.Pid())) << "a process of another place was stopped";
    EXPECT_TRUE(proctest::Exists(sys::Join({state, "session.json"})));

    proctest::End(sleeper.child);
    ASSERT_FALSE(sys::Remove(sys::Join({state, "session.json"})));
    ASSERT_FALSE(wstest::RemoveTree(victim));
  }
}

}  // namespace
}  // namespace tervan::rustdesk
