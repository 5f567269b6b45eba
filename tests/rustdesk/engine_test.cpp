// The engine from preparation to stop, and recovery after a crash, on real
// directories with the stand-in RustDesk as real child processes.
#include <gtest/gtest.h>

#include <thread>

#include "rustdesk/engine.h"
#include "rustdesk/errors.h"
#include "rustdesk/process_testing.h"
#include "rustdesk/recover.h"
#include "rustdesk/ws_fixture.h"
#include "sys/fs.h"
#include "sys/sha256.h"

namespace tervan::rustdesk {
namespace {

using proctest::Native;
using wstest::ScopedEnv;

const Order kOrder{"relay.quillo.test", "chiave-del-relay=", "Un0-Tempo-Solo"};
const std::string kUserOptions = "rendezvous_server = 'mio.server.it'\n";
const std::string kUserSecrets = "password = 'la-mia-password'\n";

std::string Digest(const std::string& data) {
  auto h = sys::Sha256::New();
  h->Update(data);
  return *h->HexDigest();
}

// A user's machine: APPDATA and LOCALAPPDATA of its own, an existing RustDesk
// configuration, and a state directory.
struct Machine : ::testing::Test {
  proctest::TempDir t;
  std::string state = t.sub("state"), roaming = t.sub("roaming"), local = t.sub("local");
  std::string config = t.sub("roaming/RustDesk/config");
  ScopedEnv appdata{"APPDATA", roaming}, localappdata{"LOCALAPPDATA", local};
  ScopedEnv confirmFast{"FAKERUSTDESK_CONFIRM_MS", "50"};

  void SetUp() override {
    proctest::MakeDirs(config);
    proctest::MakeDirs(state);
    proctest::WriteText(sys::Join({config, "RustDesk2.toml"}), kUserOptions);
    proctest::WriteText(sys::Join({config, "RustDesk.toml"}), kUserSecrets);
  }

  // The pinned build: the stand-in, checked against its own digest as a download is.
  EngineSettings settings() {
    EngineSettings s;
    std::string source = proctest::CopyFake(t.sub("release"), "rustdesk.exe");
    std::string digest = Digest(proctest::ReadText(source));
    s.fetch = [source, digest](const Context&, const std::string& dest) -> Error {
      auto data = sys::ReadFile(source);
      if (!data) return data.error();
      if (Digest(*data) != digest) return ErrSHA256Mismatch;
      return sys::WriteFile(dest, *data, 0600);
    };
    s.confirmLimit = std::chrono::seconds(30);
    s.idPause = std::chrono::milliseconds(20);
    s.exitCheckEvery = std::chrono::milliseconds(100);
    return s;
  }

  std::vector<std::string> runDirs() {
    std::vector<std::string> out;
    for (const auto& e : sys::ReadDir(state).entries)
      if (e.name.rfind("run-", 0) == 0) out.push_back(sys::Join({state, e.name}));
    return out;
  }

  void expectClean() {
    EXPECT_EQ(proctest::ReadText(sys::Join({config, "RustDesk2.toml"})), kUserOptions);
    EXPECT_EQ(proctest::ReadText(sys::Join({config, "RustDesk.toml"})), kUserSecrets);
    EXPECT_EQ(runDirs(), std::vector<std::string>{});
    EXPECT_FALSE(proctest::Exists(sys::Join({state, "session.json"})));
    EXPECT_FALSE(sessionProcessesRunning({t.path()}, SysTime{})) << "no RustDesk left";
    EXPECT_FALSE(proctest::Exists(sys::Join({roaming, "RustDesk", "log"}))) << "new scratch directories go";
    EXPECT_FALSE(proctest::Exists(sys::Join({local, "rustdesk"})));
  }
};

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
  EXPECT_TRUE(sessionProcessesRunning({t.path()}, SysTime{}));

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
  EXPECT_TRUE(e.Start(Context::Background(), kOrder).error().Is(ErrStopped));
}

TEST_F(Machine, UnsupportedPlatformPreparesNothing) {
  Engine e(state, EngineSettings{});
  EXPECT_TRUE(e.Prepare(Context::Background()).Is(ErrUnsupportedPlatform));
  EXPECT_EQ(runDirs(), std::vector<std::string>{});
}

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
    std::thread canceller([&] {
      // Cancel once RustDesk runs: the engine is then inside one of its waits.
      while (!sessionProcessesRunning({t.path()}, SysTime{})) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ctx.Cancel();
    });
    auto id = e.Start(ctx, kOrder);
    canceller.join();
    ASSERT_FALSE(id);
    EXPECT_TRUE(id.error().Is(ErrCanceled)) << id.error().text();
    EXPECT_TRUE(sessionProcessesRunning({t.path()}, SysTime{})) << "RustDesk runs until Stop";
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
  ASSERT_EQ(runDirs().size(), 1u);
  EXPECT_FALSE(proctest::Exists(sys::Join({runDirs()[0], "backup"})));
  EXPECT_FALSE(e.Stop());
  EXPECT_EQ(runDirs(), std::vector<std::string>{});
  EXPECT_TRUE(proctest::Running(other.child.Pid())) << "the other RustDesk is left alone";
  other.child.Kill();
  other.child.Wait(Context::Background());
}

TEST_F(Machine, WithoutAppDataTheConfigurationCannotBeWritten) {
  ScopedEnv noAppData("APPDATA", "", true);
  Engine e(state, settings());
  auto id = e.Start(Context::Background(), kOrder);
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().Is(ErrPrepareFailed));
  EXPECT_EQ(id.error().text().rfind("prepare_failed: config: ", 0), 0u) << id.error().text();
  EXPECT_FALSE(e.Stop());
  EXPECT_EQ(runDirs(), std::vector<std::string>{});
}

TEST_F(Machine, AScratchDirectoryThatIsALinkIsRefused) {
  proctest::MakeDirs(t.sub("elsewhere/logs"));
  ASSERT_FALSE(wstest::MakeSymlink(t.sub("elsewhere/logs"), sys::Join({roaming, "RustDesk", "log"})));
  Engine e(state, settings());
  auto id = e.Start(Context::Background(), kOrder);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().text(), "unsafe_ipc_dir");
  EXPECT_FALSE(e.Stop());
  EXPECT_EQ(proctest::ReadText(sys::Join({config, "RustDesk2.toml"})), kUserOptions);
  EXPECT_EQ(runDirs(), std::vector<std::string>{});
}

TEST_F(Machine, ASessionAbandonedWhileLiveIsUndoneByRecover) {
  {
    Engine e(state, settings());
    ASSERT_TRUE(e.Start(Context::Background(), kOrder));
    // The client dies here: the engine goes without a stop, RustDesk runs on.
  }
  EXPECT_TRUE(sessionProcessesRunning({t.path()}, SysTime{}));
  EXPECT_FALSE(Recover(state));
  expectClean();
}

// Recovery finds each state a crash can leave.
struct Recovery : Machine {
  std::string run = sys::Join({state, "run-00000000000000aa"});
  std::string backup = sys::Join({run, "backup", "0"});

  void writeCrumb(const breadcrumb& b) { ASSERT_FALSE(writeBreadcrumb(state, b)); }
  void backupConfig() {
    proctest::MakeDirs(backup);
    for (const char* f : {"RustDesk2.toml", "RustDesk.toml"})
      proctest::WriteText(sys::Join({backup, f}), proctest::ReadText(sys::Join({config, f})));
  }
  void ourConfig() { proctest::WriteText(sys::Join({config, "RustDesk2.toml"}), "relay = 'relay.quillo.test'\n"); }
  breadcrumb full(SysTime created) {
    return breadcrumb{.RunDir = run,
                      .Relay = kOrder.Relay,
                      .Guards = {guard{config, backup, true}},
                      .Scratch = {scratchDir{sys::Join({roaming, "RustDesk", "log"}), false}},
                      .Created = created};
  }
};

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
         proctest::MakeDirs(r.run);
         proctest::WriteText(sys::Join({r.state, "session.json"}), "non è JSON");
       },
       kUserOptions, false},
      {"crash while preparing",
       [now](Recovery& r) {
         proctest::MakeDirs(r.run);
         r.writeCrumb(breadcrumb{.RunDir = r.run, .Created = now});
       },
       kUserOptions, false},
      {"crash after the backup, before the configuration",
       [now](Recovery& r) {
         r.backupConfig();
         proctest::WriteText(sys::Join({r.config, "RustDesk2.toml"}), "changed by the user = 'x'\n");
         r.writeCrumb(r.full(now));
       },
       "changed by the user = 'x'\n", false},
      {"crash while live",
       [now](Recovery& r) {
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
    ASSERT_FALSE(sys::RemoveAll(sys::Join({roaming, "RustDesk", "log"})));
    proctest::WriteText(sys::Join({config, "RustDesk2.toml"}), kUserOptions);
  }
}

TEST_F(Recovery, AnIncompleteRestoreIsKeptForTheNextAttempt) {
  ourConfig();
  proctest::MakeDirs(run);  // the backup itself is missing: the restore cannot be made
  writeCrumb(full(Clock::Real().Now()));
  Error err = Recover(state);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text().rfind("ripristino di " + config + ": ", 0), 0u) << err.text();
  EXPECT_TRUE(proctest::Exists(sys::Join({state, "session.json"})));
  EXPECT_EQ(runDirs(), std::vector<std::string>{run}) << "the named run directory is not swept";
  EXPECT_TRUE(Recover(state)) << "tried again, failing again";
  EXPECT_EQ(runDirs(), std::vector<std::string>{run});
}

TEST_F(Recovery, ARunDirectoryOutsideTheStateDirectoryIsNotDeleted) {
  std::string outside = t.sub("outside/run-00000000000000ff");
  proctest::MakeDirs(outside);
  writeCrumb(breadcrumb{.RunDir = outside, .Created = Clock::Real().Now()});
  EXPECT_FALSE(Recover(state));
  EXPECT_TRUE(proctest::Exists(outside));
  EXPECT_FALSE(proctest::Exists(sys::Join({state, "session.json"})));
}

TEST(IsUnder, ComparesPathsLexically) {
  const std::string base = Native("/srv/state");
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
