#pragma once
// A user's machine for the engine and recovery tests: APPDATA and LOCALAPPDATA of its
// own with an existing RustDesk configuration, a state directory, and the stand-in
// RustDesk as the pinned build.
#include <gtest/gtest.h>

#include <atomic>

#include "rustdesk/engine.h"
#include "rustdesk/errors.h"
#include "rustdesk/process_testing.h"
#include "rustdesk/recover.h"
#include "rustdesk/ws_fixture.h"
#include "sys/crypto/sha256.h"
#include "sys/files/fs.h"

namespace tervan::rustdesk::enginetest {

using proctest::Native;
using wstest::ScopedEnv;

inline const Order kOrder{"relay.quillo.test", "chiave-del-relay=", "Un0-Tempo-Solo"};
inline const std::string kUserOptions = "rendezvous_server = 'mio.server.it'\n";
inline const std::string kUserSecrets = "password = 'la-mia-password'\n";

// The real clock with a wall time set apart from it either way, as a time sync or a
// suspend does; the steady time and the timers run on.
class SteppedClock : public Clock {
 public:
  SysTime Now() const override { return Clock::Real().Now() + offset_.load(); }
  MonoTime Mono() const override { return Clock::Real().Mono(); }
  Timer After(Duration d) const override { return Clock::Real().After(d); }
  void Set(Duration offset) { offset_ = offset; }
  void Step(Duration d) { offset_ = offset_.load() + d; }

 private:
  std::atomic<Duration> offset_{};
};

inline std::string Digest(const std::string& data) {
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
    // Every test here starts a RustDesk and expects to be the only one.
    const std::string others = proctest::RunningRustDesks();
    ASSERT_EQ(others, "") << "these tests need a machine where no RustDesk runs; running now:\n" << others;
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
    EXPECT_FALSE(sessionProcessesRunning({{t.path()}})) << "no RustDesk left";
    EXPECT_FALSE(proctest::Exists(sys::Join({roaming, "RustDesk", "log"}))) << "new scratch directories go";
    EXPECT_FALSE(proctest::Exists(sys::Join({local, "rustdesk"})));
  }
};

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

}  // namespace tervan::rustdesk::enginetest
