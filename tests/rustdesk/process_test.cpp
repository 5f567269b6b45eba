#include "rustdesk/process.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "rustdesk/engine.h"
#include "rustdesk/fake_table.h"
#include "rustdesk/process_testing.h"
#include "sys/files/fs.h"
#include "sys/process/process_list.h"

namespace tervan::rustdesk {
namespace {

using namespace proctest;
using namespace std::chrono_literals;

TEST(RustDeskName, MatchesUnderSimpleCaseFolding) {
  // The whole name must match, so a prefix, a suffix or a missing extension rules it out, and so
  // does a byte that is not valid UTF-8, such as \xFF.
  struct Case {
    std::string name;
    bool want;
  } cases[] = {
      {"rustdesk.exe", true},
      {"RustDesk.EXE", true},
      {"ru\u017Ftdesk.exe", true},  // LATIN SMALL LETTER LONG S folds to s
      {"rustdes\u212A.exe", true},  // KELVIN SIGN folds to k
      {"rustdesk", false},
      {"rustdesk.exe.old", false},
      {"my-rustdesk.exe", false},
      {"rustdesk.ex\xC3\xA9", false},
      {"rustdesk\xFF.exe", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isRustDeskName(c.name), c.want) << c.name;
}

TEST(KillUnder, CountsPassesPausesAndSurvivors) {
  const std::string run = Native("/runs/run-ab");
  const std::string in = Native("/runs/run-ab/rustdesk.exe"), sibling = Native("/runs/run-abc/rustdesk.exe");
  const std::string elsewhere = Native("/programs/rustdesk.exe");
  struct Case {
    std::string what;
    std::string dir;
    std::vector<FakeProc> procs;
    std::string want_error;
    std::map<uint32_t, int> want_terminations;
    size_t want_pauses;
    int want_snapshots;
    bool unlisted = false;
    bool want_others_only = false;  // none of those it could not stop can be the session's
  } cases[] = {
      {"empty directory: no snapshot", "", {{1, "rustdesk.exe", in}}, "", {}, 0, 0},
      {"NUL in the directory: refused before any snapshot",
       run + std::string(1, '\0') + "x", {{1, "rustdesk.exe", in}}, "classify: invalid directory", {}, 0, 0},
      {"nothing under the directory: one pass, no pause",
       run, {{1, "rustdesk.exe", sibling}, {2, "other.exe", elsewhere}}, "", {}, 0, 1},
      {"terminated process: looked for again once", run, {{1, "rustdesk.exe", in}}, "", {{1, 1}}, 1, 2},
      {"every program under the directory, of any name",
       run, {{1, "a.exe", in}, {2, "b.exe", in}, {3, "rustdesk.exe", sibling}}, "", {{1, 1}, {2, 1}}, 1, 2},
      {"unopenable RustDesk anywhere counts",
       run, {{1, "rustdesk.exe", in}, {2, "RUSTDESK.EXE", elsewhere, false}},
       "1 processi RustDesk non terminabili", {{1, 1}}, 1, 2},
      {"unreadable path of a RustDesk counts, of another program not",
       run, {{2, "rustdesk.exe", elsewhere, true, false}, {3, "svc.exe", elsewhere, false, false}},
       "1 processi RustDesk non terminabili", {}, 0, 1},
      {"RustDesk that ended since the list, before it was opened or read: not counted",
       run, {{2, "rustdesk.exe", elsewhere, false, true, FakeProc::Ends, true},
                     {3, "rustdesk.exe", elsewhere, true, false, FakeProc::Ends, true}},
       "", {}, 0, 1},
      {"process that outlives its termination three times: still running, so it counts",
       run, {{1, "rustdesk.exe", in, true, true, FakeProc::Lingers}},
       "1 processi RustDesk non terminabili", {{1, 3}}, 3, 3},
      {"failed terminations count in the last pass",
       run, {{1, "x.exe", in, true, true, FakeProc::Refuses}, {2, "y.exe", in, true, true,
                                                                             FakeProc::Refuses}},
       "2 processi RustDesk non terminabili", {{1, 3}, {2, 3}}, 3, 3},
      // An elevated RustDesk ends by itself a few seconds after its main process.
      {"a refused one that ends by itself within the wait: nothing left",
       run, {{1, "rustdesk.exe", in, true, true, FakeProc::Refuses, false, true, 8}},
       "", {{1, 8}}, 8, 9},
      {"an unopenable refused RustDesk elsewhere: counts, not waited for (nothing says it is ours)",
       run, {{1, "rustdesk.exe", elsewhere, false, true, FakeProc::Ends, false, true, 5}},
       "1 processi RustDesk non terminabili", {}, 0, 1},
      {"a refused one that lives on: given up after the wait",
       run, {{1, "rustdesk.exe", in, true, true, FakeProc::Refuses, false, true}},
       "1 processi RustDesk non terminabili", {{1, 13}}, 13, 13},
      {"a refused one beside one that outlives its termination: no longer wait",
       run, {{1, "rustdesk.exe", in, true, true, FakeProc::Refuses, false, true},
                     {2, "rustdesk.exe", in, true, true, FakeProc::Lingers}},
       "2 processi RustDesk non terminabili", {{1, 3}, {2, 3}}, 3, 3},
      {"no process list: nothing can be said stopped",
       run, {{1, "rustdesk.exe", in}}, "elenco dei processi non disponibile", {}, 0, 1, true},
      {"another account's RustDesk that cannot be opened: counts, as none of the session's",
       run, {Unopenable(1, elsewhere, sys::Runner::Other)},
       "1 processi RustDesk non terminabili", {}, 0, 1, false, true},
      {"ours, unopenable (elevated): may be the session's",
       run, {Unopenable(1, elsewhere, sys::Runner::Us)}, "1 processi RustDesk non terminabili", {}, 0, 1},
      {"the system's, in this logon session: may be the session's",
       run, {Unopenable(1, elsewhere, sys::Runner::System)}, "1 processi RustDesk non terminabili", {}, 0, 1},
      {"one the list does not place: may be the session's",
       run, {Unopenable(1, elsewhere, sys::Runner::Unknown)}, "1 processi RustDesk non terminabili", {}, 0, 1},
      {"the session's elevated one is waited for beside another account's",
       run, {{1, "rustdesk.exe", in, true, true, FakeProc::Refuses, false, true, 8},
                     Unopenable(2, elsewhere, sys::Runner::Other)},
       "1 processi RustDesk non terminabili", {{1, 8}}, 8, 9, false, true},
      {"a survivor of the session beside another account's: the session's counts",
       run, {{1, "rustdesk.exe", in, true, true, FakeProc::Lingers},
                     Unopenable(2, elsewhere, sys::Runner::Other)},
       "2 processi RustDesk non terminabili", {{1, 3}}, 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeTable table(c.procs);
    table.unlisted = c.unlisted;
    Error err = killUnder(table, sessionScope{{c.dir}});
    EXPECT_EQ(err.text(), c.want_error);
    EXPECT_EQ(err.Is(ErrOthersOnly), c.want_others_only);
    EXPECT_EQ(table.terminations, c.want_terminations);
    EXPECT_EQ(table.pauses, std::vector<Duration>(c.want_pauses, 1s));
    EXPECT_EQ(table.snapshots, c.want_snapshots);
  }
}

// Real processes: where a program lies decides.
TEST(KillUnder, StopsRealProcessesByPlace) {
  struct Case {
    std::string what;
    std::string program_dir;  // under the temporary folder
    std::string dir;          // killUnder's argument, under the temporary folder
    bool killed;
  } cases[] = {
      {"nested folder", "run-ab/bin", "run-ab", true},
      {"sibling whose name extends the directory's", "run-abc", "run-ab", false},
      {"directory written with dots and doubled separators", "run-ab", "run-ab/./x/..//", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    Sleeper s = StartSleeper(tmp.sub(c.program_dir));
    EXPECT_FALSE(killUnder(tmp.sub(c.dir)));
    if (c.killed) {
      CancelableContext safety(Context::Background(), 60s, Clock::Real());
      auto code = s.child.Wait(safety.ctx());
      ASSERT_TRUE(code) << "still running";
      if (sys::kSeparator == '\\') {
        EXPECT_EQ(*code, 1) << "the exit code of a terminated process";
      }
    } else {
      CancelableContext poll(Context::Background());
      poll.Cancel();
      EXPECT_FALSE(s.child.Wait(poll.ctx())) << "was stopped";
      proctest::End(s.child);
    }
  }
}

// A profile moved to another disk with a link left in its place (mklink /J): the
// system reports program paths with the link followed, so both sides are compared as
// the system resolves them, or the session's RustDesk is neither seen nor stopped.
TEST(KillUnder, FindsProgramsBehindALink) {
  struct Case {
    const char* what;
    const char* started;  // where the program is started from
    const char* looked;   // where it is looked for
  };
  const Case cases[] = {
      {"started from its real folder, looked for through the link", "real/rustdesk", "link/rustdesk"},
      {"started through the link, looked for in its real folder", "link/rustdesk", "real/rustdesk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    MakeDirs(tmp.sub("real/rustdesk"));
    ASSERT_FALSE(wstest::MakeSymlink(tmp.sub("real"), tmp.sub("link")));
    Sleeper s = StartSleeper(tmp.sub(c.started), "rustdesk.exe");
    EXPECT_TRUE(sessionProcessesRunning({{tmp.sub(c.looked)}})) << "the exit watcher lost it";
    EXPECT_FALSE(killUnder(tmp.sub(c.looked)));
    CancelableContext safety(Context::Background(), 60s, Clock::Real());
    EXPECT_TRUE(s.child.Wait(safety.ctx())) << "still running";
  }
}

// The list itself tells who runs a process: a child of ours runs as us. Nothing of it
// needs the process opened.
TEST(EachProcess, TellsWhoRunsAProcess) {
  TempDir tmp;
  Sleeper s = StartSleeper(tmp.sub("p"), "rustdesk.exe");
  std::optional<sys::Runner> seen;
  ASSERT_TRUE(sys::EachProcess([&](const sys::ProcessEntry& e) {
    if (e.pid == s.child.Pid()) seen = e.runner;
  }));
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, sys::Runner::Us);
  proctest::End(s.child);
}

TEST(OthersRunning, SeesAnyRustDeskByNameAndNoEndedOne) {
  TempDir tmp;
  Sleeper s = StartSleeper(tmp.sub("elsewhere"), "RustDesk.EXE");
  EXPECT_TRUE(othersRunning());
  EXPECT_TRUE(OthersRunning());

  // Ended but not yet collected by its parent: no longer running.
  ASSERT_FALSE(s.child.Kill());
  auto h = sys::ProcessHandle::Open(s.child.Pid());
  ASSERT_TRUE(h && h->WaitFor(60s));
  bool foreign = false;
  sys::EachProcess([&](const sys::ProcessEntry& e) {
    foreign = foreign || (e.pid != s.child.Pid() && isRustDeskName(e.name));
  });
  if (foreign) GTEST_SKIP() << "another RustDesk runs on this machine";
  EXPECT_FALSE(othersRunning());
  (void)proctest::AwaitExit(s.child);
}

TEST(ProcessHandle, AnEndedProcessIsGoneRatherThanRefusing) {
  TempDir tmp;
  Sleeper s = StartSleeper(tmp.sub("p"), "rustdesk.exe");
  const uint32_t pid = s.child.Pid();
  {
    // Opened while the process lives and kept past its end, so the calls below meet first an ended
    // process and then a collected one.
    auto h = sys::ProcessHandle::Open(pid);
    ASSERT_TRUE(h) << h.error().text();
    ASSERT_FALSE(s.child.Kill());
    ASSERT_TRUE(h->WaitFor(60s));
    // Ended, not yet collected by its parent.
    if (auto path = h->ImagePath(); !path) {
      // Reading the path may still succeed here; if it fails, the error must say gone, because
      // killUnder would count any other failure as a RustDesk it could not stop.
      EXPECT_TRUE(path.error().Is(sys::ErrProcessGone)) << path.error().text();
    }
    EXPECT_FALSE(h->Terminate(1)) << "an ended process needs no stopping";
    ASSERT_TRUE(proctest::AwaitExit(s.child));
    EXPECT_FALSE(h->Terminate(1)) << "nor a collected one";
  }
  { sys::Child last = std::move(s.child); }  // its handle too keeps an ended process known on Windows
  // Unless its id has been given to a new process meanwhile.
  if (auto again = sys::ProcessHandle::Open(pid); !again) {
    EXPECT_TRUE(again.error().Is(sys::ErrProcessGone)) << again.error().text();
  }
}

// The launch as the engine makes it, with the stand-in RustDesk doing its part.
TEST(Launch, RunsRustDeskInItsFolderAndReportsItsEnd) {
  TempDir tmp;
  std::string run = tmp.sub("run-1"), roaming = tmp.sub("Roaming"), local = tmp.sub("Local");
  std::string exe = CopyFake(run, "rustdesk.exe"), report = tmp.sub("report");
  std::string config = tmp.sub("Roaming/RustDesk/config");
  MakeDirs(config);
  WriteText(sys::Join({config, "RustDesk2.toml"}), "rendezvous_server = 'relay.example.com'\n");
  WriteText(sys::Join({config, "RustDesk.toml"}), "password = 'Segreto-1'\n");
  auto env = EnvWith({"APPDATA=" + roaming, "LOCALAPPDATA=" + local, "FAKERUSTDESK_REPORT=" + report,
                      "FAKERUSTDESK_CONFIRM_MS=0"});

  auto l = launch(exe, run, env);
  ASSERT_TRUE(l) << l.error().text();
  std::string secrets = sys::Join({config, "RustDesk.toml"});
  ASSERT_TRUE(AwaitFile(secrets, [](const std::string& t) { return t.find("key_confirmed = true") != t.npos; }));
  EXPECT_NE(ReadText(secrets).find("password = 'Segreto-1'"), std::string::npos);
  EXPECT_TRUE(Exists(tmp.sub("Roaming/RustDesk/log")));

  auto rows = AwaitReport(report, 2);  // RustDesk and the child it starts from LOCALAPPDATA
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{std::to_string((*l)->Pid()), rows[0][1]}));
  EXPECT_EQ(sys::ComparablePath(rows[0][1]), sys::ComparablePath(run));
  EXPECT_FALSE((*l)->Ended().Closed());

  EXPECT_FALSE(killUnder(run));
  (*l)->Ended().Wait();
  EXPECT_TRUE(Running(uint32_t(std::stoul(rows[1][0])))) << "the child runs from another folder";
  EXPECT_FALSE(killUnder(tmp.sub("Local/rustdesk")));
  EXPECT_FALSE(Running(uint32_t(std::stoul(rows[1][0]))));
}

}  // namespace
}  // namespace tervan::rustdesk
