// The engine from preparation to stop, and recovery after a crash, on real
// directories with the stand-in RustDesk as real child processes.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "rustdesk/engine_fixture.h"
#include "rustdesk/fake_table.h"
#include "rustdesk/fault_seam.h"

namespace tervan::rustdesk {
namespace {

using proctest::Native;
using wstest::ScopedEnv;
using namespace enginetest;

TEST_F(Machine, StartReturnsTheIdAndStopUndoesEverything) {
  Engine e(state, settings());
  EXPECT_FALSE(e.Prepare(Context::Background()));
  EXPECT_FALSE(e.Prepare(Context::Background())) << "a second preparation returns at once";
  auto id = e.Start(Context::Background(), kOrder);
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_EQ(*id, "123456789");
  EXPECT_NE(proctest::ReadText(sys::Join({config, "RustDesk2.toml"})).find("'relay.quillo.test'"),
            std::string::npos);
  EXPECT_TRUE(proctest::Exists(sys::Join({state, "session.json"})));
  EXPECT_TRUE(sessionProcessesRunning({{t.path()}}));

  auto again = e.Start(Context::Background(), kOrder);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "launch_failed: gia avviato");

  EXPECT_FALSE(e.Stop());
  expectClean();
  EXPECT_FALSE(e.Stop()) << "a second stop does nothing";
  EXPECT_TRUE(e.Prepare(Context::Background()).Is(ErrStopped));
}

TEST_F(Machine, StopBeforeAnyPreparationTouchesNothing) {
  Engine e(state, settings());
  EXPECT_FALSE(e.Stop());
  EXPECT_EQ(runDirs(), std::vector<std::string>{});
  // Stop is final even when there was nothing to undo: a start that comes after it is refused
  // before it creates anything.
  EXPECT_TRUE(e.Start(Context::Background(), kOrder).error().Is(ErrStopped));
}

TEST_F(Machine, UnsupportedPlatformPreparesNothing) {
  // Default settings lack the fetch function that settings() installs. Preparation has to fail
  // before it makes a run directory, since no Stop follows here to remove one.
  Engine e(state, EngineSettings{});
  EXPECT_TRUE(e.Prepare(Context::Background()).Is(ErrUnsupportedPlatform));
  EXPECT_EQ(runDirs(), std::vector<std::string>{});
}

// Start fails at a different stage in each row and leaves its traces to Stop. The rows share one
// machine, so the expectClean that ends a row also establishes the starting state of the next. The
// engine is new for each row because a stopped one refuses to start.
TEST_F(Machine, FailedStartsAreUndoneByStop) {
  struct Case {
    const char* name;
    std::string mode;
    std::function<void(Machine&, EngineSettings&)> setup;
    Error want;  // matched by identity; empty: a context's end
    std::string text;
  };
  const Case cases[] = {
      {"never confirming", "noconfirm",
       [](Machine&, EngineSettings& s) { s.confirmLimit = std::chrono::milliseconds(300); }, ErrRelayUnreachable,
       "relay_unreachable"},
      {"exiting during the wait", "exit,noconfirm,nochild", nullptr, ErrRustDeskExited, "rustdesk_exited"},
      {"no ID after five attempts", "noid", nullptr, ErrIDUnavailable, "id_unavailable"},
      {"no password", "nopassword", nullptr, ErrPasswordNotSet, "password_not_set"},
      {"download failing", "", [](Machine&, EngineSettings& s) {
         // This fetch fails without writing the destination file. The engine wraps the cause: the
         // error matches ErrDownloadFailed by identity, while its text still carries "sha256
         // mismatch" after the colon.
         s.fetch = [](const Context&, const std::string&) { return ErrSHA256Mismatch; };
       }, ErrDownloadFailed, "download_failed: sha256 mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv mode("FAKERUSTDESK_MODE", c.mode);
    EngineSettings s = settings();
    if (c.setup) c.setup(*this, s);
    Engine e(state, s);
    auto id = e.Start(Context::Background(), kOrder);
    ASSERT_FALSE(id);
    EXPECT_TRUE(id.error().Is(c.want)) << id.error().text();
    EXPECT_EQ(id.error().text(), c.text);
    EXPECT_FALSE(e.Stop());
    expectClean();
  }
}

TEST_F(Machine, CancellationEndsTheWaitsPromptly) {
  struct Case {
    const char* name;
    std::string mode;
  };
  for (const Case& c : {Case{"confirmation wait", "noconfirm"}, Case{"ID pause", "noid"}}) {
    SCOPED_TRACE(c.name);
    ScopedEnv mode("FAKERUSTDESK_MODE", c.mode);
    EngineSettings s = settings();
    s.confirmLimit = std::chrono::hours(1);
    s.idPause = std::chrono::hours(1);
    Engine e(state, s);
    CancelableContext ctx(Context::Background());
    std::atomic<bool> returned = false;
    std::thread canceller([&] {
      // Cancel once RustDesk runs: the engine is then inside one of its waits. A Start
      // that returned before launching anything has nothing to cancel; its error tells.
      proctest::AwaitTrue([&] { return returned || sessionProcessesRunning({{t.path()}}); },
                          "the session's RustDesk");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ctx.Cancel();
    });
    auto id = e.Start(ctx, kOrder);
    returned = true;
    canceller.join();
    ASSERT_FALSE(id);
    EXPECT_TRUE(id.error().Is(ErrCanceled)) << id.error().text();
    EXPECT_TRUE(sessionProcessesRunning({{t.path()}})) << "RustDesk runs until Stop";
    EXPECT_FALSE(e.Stop());
    expectClean();
  }
}

// The confirmation is seen when RustDesk writes it, not at the next timed look: with
// a look only once an hour, the wait still ends; and where the system will not watch
// the folder, the timed looks alone end it. A limit on the whole Start stands in for
// the hour, so that a wait that misses the write fails rather than hangs.
TEST_F(Machine, TheConfirmationIsSeenWhenRustDeskWritesIt) {
  struct Case {
    const char* name;
    std::string form;
    Duration every;
    bool watchRefused;
  };
  const Case cases[] = {
      {"written in one save, looks once an hour", "", std::chrono::hours(1), false},
      {"as published, through temporary names, looks once an hour", "published", std::chrono::hours(1), false},
      {"the watch refused, looks every 20 ms", "", std::chrono::milliseconds(20), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv form("FAKERUSTDESK_FORM", c.form), confirm("FAKERUSTDESK_CONFIRM_MS", "200");
    EngineSettings s = settings();
    s.confirmEvery = c.every;
    s.confirmLimit = std::chrono::hours(2);
    Engine e(state, s);
    ASSERT_FALSE(e.Prepare(Context::Background()));
    std::optional<faults::Armed> refuse;
    if (c.watchRefused) {
      refuse.emplace(faults::Mode::Once, 1, [](std::string_view op, std::string_view) { return op == "watch"; });
    }
    CancelableContext limit(Context::Background(), std::chrono::seconds(60), Clock::Real());
    auto id = e.Start(limit, kOrder);
    if (refuse) {
      EXPECT_EQ(refuse->count(), 1) << "the watch was asked for";
    }
    refuse.reset();
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_EQ(*id, "123456789");
    EXPECT_FALSE(e.Stop());
    expectClean();
  }
}

TEST_F(Machine, AnotherRustDeskRefusesTheStartBeforeAnyBackup) {
  proctest::Sleeper other = proctest::StartSleeper(t.sub("elsewhere"), "rustdesk.exe");
  Engine e(state, settings());
  auto id = e.Start(Context::Background(), kOrder);
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().Is(ErrRustDeskAlreadyRunning));
  // Preparation has already made the run directory, but the check for another RustDesk comes
  // before the backup, so the user's configuration has been neither copied nor changed.
  ASSERT_EQ(runDirs().size(), 1u);
  EXPECT_FALSE(proctest::Exists(sys::Join({runDirs()[0], "backup"})));
  EXPECT_FALSE(e.Stop());
  EXPECT_EQ(runDirs(), std::vector<std::string>{});
  EXPECT_TRUE(proctest::Running(other.child.Pid())) << "the other RustDesk is left alone";
  // End it before the test returns: SetUp refuses to run any Machine test while a RustDesk is
  // running.
  proctest::End(other.child);
}

TEST_F(Machine, WithoutAppDataTheConfigurationCannotBeWritten) {
  ScopedEnv noAppData("APPDATA", "", true);
  Engine e(state, settings());
  auto id = e.Start(Context::Background(), kOrder);
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().Is(ErrPrepareFailed));
  // The comparison covers the start of the text, since what follows "config: " is the underlying
  // cause and is not fixed by this test.
  EXPECT_EQ(id.error().text().rfind("prepare_failed: config: ", 0), 0u) << id.error().text();
  EXPECT_FALSE(e.Stop());
  EXPECT_EQ(runDirs(), std::vector<std::string>{});
}

TEST_F(Machine, AScratchDirectoryThatIsALinkIsRefused) {
  proctest::MakeDirs(t.sub("elsewhere/logs"));
  // The engine treats this log directory as scratch and removes it at the end if it is new.
  // Through a link, that work would reach a folder elsewhere, so the start is refused.
  ASSERT_FALSE(wstest::MakeSymlink(t.sub("elsewhere/logs"), sys::Join({roaming, "RustDesk", "log"})));
  Engine e(state, settings());
  auto id = e.Start(Context::Background(), kOrder);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().text(), "unsafe_ipc_dir");
  EXPECT_FALSE(e.Stop());
  // expectClean would not fit here: it requires the log path to be gone, and in this test the link
  // was there before the start.
  EXPECT_EQ(proctest::ReadText(sys::Join({config, "RustDesk2.toml"})), kUserOptions);
  EXPECT_EQ(runDirs(), std::vector<std::string>{});
}

TEST_F(Machine, ASessionAbandonedWhileLiveIsUndoneByRecover) {
  {
    Engine e(state, settings());
    ASSERT_TRUE(e.Start(Context::Background(), kOrder));
    // The client dies here: the engine goes without a stop, RustDesk runs on.
  }
  EXPECT_TRUE(sessionProcessesRunning({{t.path()}}));
  EXPECT_FALSE(Recover(state));
  expectClean();
}

// RustDesk as published: the file the engine starts is a packer that starts the program
// in %LOCALAPPDATA%\rustdesk and exits at once. The session follows the program, not
// the packer: live while it runs, over once it has gone.
TEST_F(Machine, AsPublishedTheSessionFollowsTheProgramNotThePacker) {
  proctest::TempDir scratch;
  const std::string report = scratch.sub("report");
  ScopedEnv form("FAKERUSTDESK_FORM", "published"), rep("FAKERUSTDESK_REPORT", report);
  Engine e(state, settings());
  auto id = e.Start(Context::Background(), kOrder);
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_EQ(*id, "123456789");
  // The first two starts without arguments: the packer, then the program it started.
  std::vector<uint32_t> mains;
  // A row holds the process ID, the folder and then any arguments. Two fields therefore mean a
  // start without arguments, and queries such as --get-id are left out. The packer reports before
  // the program it starts, which gives mains its order.
  for (const auto& row : proctest::ReportRows(report))
    if (row.size() == 2) mains.push_back(uint32_t(std::stoul(row[0])));
  ASSERT_GE(mains.size(), 2u);
  EXPECT_TRUE(proctest::AwaitGone(mains[0])) << "the packer ends at once";
  // The engine looks for an exit every 100 ms, so one second spans about ten checks. An engine
  // that followed the packer would have closed Exited by then.
  EXPECT_FALSE(Sleep(Context::Background(), std::chrono::seconds(1), Clock::Real()));
  EXPECT_FALSE(e.Exited().Closed()) << "the program runs on: the session is live";

  auto program = sys::ProcessHandle::Open(mains[1]);
  ASSERT_TRUE(program) << program.error().text();
  EXPECT_FALSE(program->Terminate(1));
  EXPECT_TRUE(proctest::AwaitTrue([&] { return e.Exited().Closed(); }, "the end of the session"));
  // The end of the program closes Exited but restores nothing by itself; Stop is still needed to
  // put the configuration back.
  EXPECT_FALSE(e.Stop());
  expectClean();
}

// RustDesk as published, its main process with an elevated instance beside it that the
// system will not let us open or terminate; it ends by itself once the main process
// has gone and its linger is over.
TEST_F(Machine, AnElevatedRustDeskIsWaitedForAndTheRestoreWaitsForIt) {
  // The linger decides the outcome: 2000 ms ends within Stop's wait, while 600000 ms is ten
  // minutes and outlasts it.
  for (bool endsInTime : {true, false}) {
    SCOPED_TRACE(endsInTime ? "it ends by itself within the wait" : "it lives on");
    proctest::TempDir scratch;
    const std::string report = scratch.sub("report");
    ScopedEnv form("FAKERUSTDESK_FORM", "published"), mode("FAKERUSTDESK_MODE", "elevated"),
        linger("FAKERUSTDESK_LINGER_MS", endsInTime ? "2000" : "600000"), rep("FAKERUSTDESK_REPORT", report);
    Engine e(state, settings());
    auto id = e.Start(Context::Background(), kOrder);
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_EQ(*id, "123456789");
    uint32_t elevated = 0;
    ASSERT_TRUE(proctest::AwaitTrue(
        [&] {
          for (const auto& row : proctest::ReportRows(report))
            if (row.size() > 2 && row[2] == "--portable-service") elevated = uint32_t(std::stoul(row[0]));
          return elevated != 0;
        },
        "the elevated instance"));
    // The refusal is tied to one process ID, so it can be armed once the report has named the
    // elevated instance, and must be before Stop tries to end it. The optional lets the test lift
    // it midway, before its own calls to open and terminate that process.
    std::optional<faults::Refused> refused(elevated);

    Error stopped = e.Stop();
    if (endsInTime) {
      EXPECT_FALSE(stopped) << stopped.text();
      refused.reset();
      EXPECT_FALSE(proctest::Running(elevated));
      expectClean();
      continue;
    }
    EXPECT_TRUE(stopped.Is(ErrTeardownIncomplete)) << stopped.text();
    // Nothing put back while it could still save over the folder; the record stays.
    EXPECT_NE(proctest::ReadText(sys::Join({config, "RustDesk2.toml"})).find("relay.quillo.test"), std::string::npos);
    EXPECT_TRUE(proctest::Exists(sys::Join({state, "session.json"})));
    EXPECT_TRUE(Recover(state)) << "still there: the recovery fails and keeps the record";
    EXPECT_TRUE(proctest::Exists(sys::Join({state, "session.json"})));

    // Once it has gone, the next start (or the watchdog) finishes.
    refused.reset();
    EXPECT_TRUE(proctest::Running(elevated)) << "it lived on";
    auto h = sys::ProcessHandle::Open(elevated);
    ASSERT_TRUE(h) << h.error().text();
    EXPECT_FALSE(h->Terminate(1));
    // Terminate can return before the process has fully gone, and Recover would fail again if it
    // still found it.
    EXPECT_TRUE(proctest::AwaitGone(elevated));
    EXPECT_FALSE(Recover(state));
    expectClean();
  }
}

// The sweep goes by the "run-" prefix, whether the directory is empty or not, and leaves other
// names alone. With no session.json, no run directory has to be kept for a later attempt.
TEST_F(Recovery, StrayRunDirectoriesAreSweptWithoutABreadcrumb) {
  proctest::MakeDirs(sys::Join({state, "run-0000000000000001"}));
  proctest::MakeDirs(sys::Join({state, "run-0000000000000002", "backup"}));
  proctest::MakeDirs(sys::Join({state, "other"}));
  EXPECT_FALSE(Recover(state));
  EXPECT_EQ(runDirs(), std::vector<std::string>{});
  EXPECT_TRUE(proctest::Exists(sys::Join({state, "other"})));
}

TEST_F(Recovery, EachCrashStateIsUndone) {
  const SysTime now = Clock::Real().Now();
  struct Case {
    const char* name;
    std::function<void(Recovery&)> crash;
    std::string options;  // RustDesk2.toml afterwards
    bool scratchKept;
  };
  const Case cases[] = {
      {"unreadable breadcrumb",
       [](Recovery& r) {
         // An empty run directory holds no backup, so there is nothing to restore. The unreadable
         // record must still be removed rather than block recovery for good.
         proctest::MakeDirs(r.run);
         proctest::WriteText(sys::Join({r.state, "session.json"}), "non è JSON");
       },
       kUserOptions, false},
      {"crash while preparing",
       [now](Recovery& r) {
         proctest::MakeDirs(r.run);
         // No guards and no scratch directories are recorded yet, so recovery has just the run
         // directory and the record to remove.
         r.writeCrumb(breadcrumb{.RunDir = r.run, .Created = now});
       },
       kUserOptions, false},
      {"crash after the backup, before the configuration",
       [now](Recovery& r) {
         r.backupConfig();
         // Written after the backup, so the copy and the live file differ. The live file does not
         // contain our relay, which means it is not ours: restoring would overwrite the user's
         // newer text with the older copy.
         proctest::WriteText(sys::Join({r.config, "RustDesk2.toml"}), "changed by the user = 'x'\n");
         r.writeCrumb(r.full(now));
       },
       "changed by the user = 'x'\n", false},
      {"crash while live",
       [now](Recovery& r) {
         // The order matters: backupConfig copies the files as they are now. Called after
         // ourConfig, it would save our relay as the user's options and the restore would bring
         // back the wrong text.
         r.backupConfig();
         r.ourConfig();
         proctest::MakeDirs(sys::Join({r.roaming, "RustDesk", "log"}));
         r.writeCrumb(r.full(now));
       },
       kUserOptions, false},
      {"breadcrumb older than three hours",
       [now](Recovery& r) {
         r.backupConfig();
         r.ourConfig();
         proctest::MakeDirs(sys::Join({r.roaming, "RustDesk", "log"}));
         // Four hours is past the three-hour age. The configuration is still restored from the
         // backup, but the scratch directory is kept, unlike in the row above.
         r.writeCrumb(r.full(now - std::chrono::hours(4)));
       },
       kUserOptions, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.crash(*this);
    EXPECT_FALSE(Recover(state));
    EXPECT_EQ(proctest::ReadText(sys::Join({config, "RustDesk2.toml"})), c.options);
    EXPECT_EQ(runDirs(), std::vector<std::string>{});
    EXPECT_FALSE(proctest::Exists(sys::Join({state, "session.json"})));
    EXPECT_EQ(proctest::Exists(sys::Join({roaming, "RustDesk", "log"})), c.scratchKept);
    // Reset for the next row. Without the rewrite below, "changed by the user" from the third row
    // would be what the fourth backs up and restores. Removing a directory that is already gone
    // must count as success, as it is in the rows that expect no scratch left.
    ASSERT_FALSE(sys::RemoveAll(sys::Join({roaming, "RustDesk", "log"})));
    proctest::WriteText(sys::Join({config, "RustDesk2.toml"}), kUserOptions);
  }
}

// Who holds the restore back, on a made-up process list: only a RustDesk that is, or may
// be, the session's. Another account's cannot write this user's folder; it keeps only
// the new scratch directories, which the next recovery that finds no RustDesk removes.
TEST_F(Recovery, OnlyTheSessionsOwnRustDeskHoldsTheRestoreBack) {
  const SysTime now = Clock::Real().Now();
  const std::string inRun = sys::Join({run, "rustdesk.exe"});
  const std::string elsewhere = t.sub("other-user/rustdesk.exe");
  const std::string log = sys::Join({roaming, "RustDesk", "log"});
  FakeProc elevated{1, "rustdesk.exe", inRun, true, true, FakeProc::Refuses, false, true, 8};
  FakeProc lingering{1, "rustdesk.exe", inRun, true, true, FakeProc::Lingers};
  struct Case {
    const char* name;
    std::vector<FakeProc> procs;
    bool restored;      // the user's configuration back, the run directory and record gone
    bool scratchKept;   // the session's new scratch directory still there afterwards
    bool pending;       // a record of it kept for a later recovery, which blocks nothing
    size_t pauses;
  };
  const Case cases[] = {
      {"a survivor inside the run directory: everything waits", {lingering}, false, true, false, 3},
      {"a RustDesk the system refuses to open, of another account: restored now, scratch waits",
       {Unopenable(2, elsewhere, sys::Runner::Other)}, true, true, true, 0},
      {"one of ours that cannot be opened: it may be the session's, everything waits",
       {Unopenable(2, elsewhere, sys::Runner::Us)}, false, true, false, 0},
      {"the session's elevated RustDesk: waited for, then everything goes", {elevated}, true, false, false, 8},
      {"one of the system's in this session that cannot be placed: it may be ours, everything waits",
       {Unopenable(2, elsewhere, sys::Runner::System)}, false, true, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backupConfig();
    ourConfig();
    proctest::MakeDirs(log);
    writeCrumb(full(now));
    FakeTable table(c.procs);
    Error err = Recover(state, {&table, [&] { return table.anyRustDesk(); }});

    EXPECT_EQ(!err, c.restored) << err.text();
    EXPECT_EQ(proctest::ReadText(sys::Join({config, "RustDesk2.toml"})),
              c.restored ? kUserOptions : "relay = 'relay.quillo.test'\n");
    EXPECT_EQ(recordLeft(state), !c.restored) << "a new session may start only once restored";
    EXPECT_EQ(runDirs().empty(), c.restored);
    EXPECT_EQ(proctest::Exists(log), c.scratchKept);
    EXPECT_EQ(proctest::Exists(sys::Join({state, "scratch.json"})), c.pending);
    EXPECT_EQ(table.pauses.size(), c.pauses);
    // Clean up for the next case with nothing running.
    ASSERT_FALSE(Recover(state));
    EXPECT_FALSE(proctest::Exists(log)) << "the next recovery that finds no RustDesk removes the rest";
    EXPECT_FALSE(proctest::Exists(sys::Join({state, "scratch.json"})));
    EXPECT_FALSE(recordLeft(state));
    proctest::WriteText(sys::Join({config, "RustDesk2.toml"}), kUserOptions);
  }
}

// Another user's RustDesk that ends half-way: the user's folder comes back at the stop,
// the scratch directory waits while that RustDesk runs, and goes once it has ended.
TEST_F(Recovery, ScratchLeftForAStrangersRustDeskGoesOnceItHasEnded) {
  const SysTime now = Clock::Real().Now();
  const std::string log = sys::Join({roaming, "RustDesk", "log"});
  backupConfig();
  ourConfig();
  proctest::MakeDirs(log);
  writeCrumb(full(now));
  FakeTable table({Unopenable(2, t.sub("other-user/rustdesk.exe"), sys::Runner::Other)});
  const RecoverySettings beside{&table, [&] { return table.anyRustDesk(); }};
  for (const char* when : {"at the stop", "while it still runs"}) {
    SCOPED_TRACE(when);
    Error err = Recover(state, beside);
    EXPECT_FALSE(err) << err.text();
    EXPECT_EQ(proctest::ReadText(sys::Join({config, "RustDesk2.toml"})), kUserOptions);
    EXPECT_FALSE(recordLeft(state));
    EXPECT_EQ(runDirs(), std::vector<std::string>{});
    EXPECT_TRUE(proctest::Exists(log));
  }
  table.end(2);
  Error err = Recover(state, beside);
  EXPECT_FALSE(err) << err.text();
  EXPECT_FALSE(proctest::Exists(log));
  EXPECT_FALSE(proctest::Exists(sys::Join({state, "scratch.json"})));
}

TEST_F(Recovery, AnIncompleteRestoreIsKeptForTheNextAttempt) {
  ourConfig();
  proctest::MakeDirs(run);  // the backup itself is missing: the restore cannot be made
  // The record names a backup in run/backup/0 that does not exist, while the options file holds
  // our relay, so a restore is due and cannot be made.
  writeCrumb(full(Clock::Real().Now()));
  Error err = Recover(state);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text().rfind("ripristino di " + config + ": ", 0), 0u) << err.text();
  EXPECT_TRUE(proctest::Exists(sys::Join({state, "session.json"})));
  EXPECT_EQ(runDirs(), std::vector<std::string>{run}) << "the named run directory is not swept";
  // A failed attempt must not use up the evidence: the second one finds the same record and run
  // directory and fails in the same way.
  EXPECT_TRUE(Recover(state)) << "tried again, failing again";
  EXPECT_EQ(runDirs(), std::vector<std::string>{run});
}

TEST(IsUnder, ComparesPathsLexically) {
  const std::string base = Native("/srv/state");
  // The base itself is not under itself. "state-x" and "stateful" share its characters but not a
  // whole path component, so a plain prefix test would wrongly accept them. "a/../run" reduces to
  // "run" and is inside, "../other" reduces to /srv/other and is outside, and "..run" is refused
  // although it is an ordinary name.
  struct Case {
    std::string target;
    bool want;
  } cases[] = {
      {Native("/srv/state/run-ab"), true},     {Native("/srv/state"), false},
      {Native("/srv/state-x/run"), false},     {Native("/srv/stateful/run"), false},
      {Native("/srv/state/..run"), false},     {Native("/srv/state/../other"), false},
      {Native("/srv/state/a/../run"), true},
  };
  for (const auto& c : cases) EXPECT_EQ(isUnder(base, c.target), c.want) << c.target;
}

}  // namespace
}  // namespace tervan::rustdesk
