// What a power cut can leave of the evidence of a session whose client died while it
// was live: files whose data never reached the disk read back zero-filled or empty.
#include <gtest/gtest.h>

#include "rustdesk/engine_fixture.h"
#include "rustdesk/fault_seam.h"
#include "rustdesk/probes.h"
#include "rustdesk/process.h"

namespace tervan::rustdesk {
namespace {

using namespace enginetest;

void damage(const std::string& path, bool zeroFill) {
  auto fi = sys::Lstat(path);
  ASSERT_TRUE(fi) << fi.error().text();
  ASSERT_FALSE(sys::Chmod(path, 0600));
  proctest::WriteText(path, zeroFill ? std::string(fi->size, '\0') : std::string());
  ASSERT_FALSE(sys::Chmod(path, fi->mode));
}

TEST_F(Machine, DamagedEvidenceNeverMeansNothingToDo) {
  struct Case {
    const char* what;
    std::vector<std::string> damaged;  // relative to the temporary folder; "<run>" is the run directory
    bool zeroFill;
    std::string kept;  // empty: the folder is restored; else what the error names
  };
  const std::string options = "roaming/RustDesk/config/RustDesk2.toml";
  const Case cases[] = {
      {"session.json zero-filled", {"state/session.json"}, true, ""},
      {"session.json empty", {"state/session.json"}, false, ""},
      {"our options file zero-filled", {options}, true, ""},
      {"our options file empty", {options}, false, ""},
      {"session.json and the manifest zero-filled", {"state/session.json", "<run>/manifest.json"}, true,
       "manifest.json"},
      {"a backup file zero-filled", {"<run>/backup/0/RustDesk.toml"}, true, "RustDesk.toml"},
      {"a backup file empty", {"<run>/backup/0/RustDesk.toml"}, false, "RustDesk.toml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh machine for each case: a kept one is left for a person to look at.
    (void)killUnder(t.path());
    for (const auto& dir : {state, roaming, local}) ASSERT_FALSE(wstest::RemoveTree(dir));
    SetUp();
    proctest::MakeDirs(sys::Join({config, "peers"}));
    proctest::WriteText(sys::Join({config, "peers", "111.toml"}), "peer\n");
    const auto before = wstest::Describe(config);
    {
      Engine e(state, settings());
      ASSERT_TRUE(e.Start(Context::Background(), kOrder));
      // The client and its watchdog die here; RustDesk runs on.
    }
    ASSERT_EQ(runDirs().size(), 1u);
    const std::string run = runDirs()[0];
    for (std::string rel : c.damaged) {
      std::string path = rel.starts_with("<run>") ? run + proctest::Native(rel.substr(5)) : t.sub(rel);
      damage(path, c.zeroFill);
    }

    Error err = Recover(state);
    if (c.kept.empty()) {
      EXPECT_FALSE(err) << err.text();
      EXPECT_EQ(wstest::Describe(config), before);
      expectClean();
      continue;
    }
    // Neither restored from a copy that cannot be trusted, nor swept: kept, and said.
    EXPECT_NE(err.text().find(c.kept), std::string::npos) << err.text();
    EXPECT_TRUE(hasRelay(config, kOrder.Relay)) << "restored from a damaged copy";
    EXPECT_EQ(runDirs(), std::vector<std::string>{run});
    EXPECT_TRUE(recordLeft(state)) << "nothing tells the user that the cleanup is pending";
    EXPECT_FALSE(sessionProcessesRunning({{t.path()}}));
  }
}

// A damaged session.json is recovered from the newest manifest, told by its number: a
// run directory left by an earlier session whose manifest says it was made later (the
// clock was set back since) is never taken for the session's.
TEST_F(Machine, TheNewestManifestIsToldByItsNumberNotByTheClock) {
  const std::string stale = sys::Join({state, "run-00000000000000ee"});
  const std::string old = t.sub("old-config");
  proctest::MakeDirs(old);
  proctest::WriteText(sys::Join({old, "RustDesk2.toml"}), "vecchia = 'configurazione'\n");
  auto [g, err] = snapshotGuard(old, sys::Join({stale, "backup", "0"}));
  ASSERT_FALSE(err) << err.text();
  g.Dir = config;
  ASSERT_FALSE(writeManifest(breadcrumb{.RunDir = stale, .Relay = kOrder.Relay, .Guards = {g},
                                        .Created = Clock::Real().Now() + std::chrono::hours(1)}));
  const auto before = wstest::Describe(config);
  {
    Engine e(state, settings());
    ASSERT_TRUE(e.Start(Context::Background(), kOrder));
    // The client dies here, and a power cut takes session.json's data.
  }
  damage(sys::Join({state, "session.json"}), true);
  Error recovered = Recover(state);
  EXPECT_FALSE(recovered) << recovered.text();
  EXPECT_EQ(wstest::Describe(config), before);
  expectClean();
}

// Every file written and renamed into place is on the disk before its new name is,
// and the steps keep the evidence ahead of the change: the copies before the manifest
// that vouches for them, the manifest before session.json, session.json before our
// configuration; at the stop, the restored files before the copies and the record go.
TEST_F(Machine, WritesReachTheDiskBeforeTheirNamesAndInASafeOrder) {
  ScopedEnv noChild("FAKERUSTDESK_MODE", "nochild");
  Engine e(state, settings());
  ASSERT_FALSE(e.Prepare(Context::Background()));
  std::vector<std::string> log;
  {
    faults::Armed a(faults::Mode::Count, 0, [root = t.path()](std::string_view, std::string_view path) {
      return path.starts_with(root);
    });
    ASSERT_TRUE(e.Start(Context::Background(), kOrder));
    ASSERT_FALSE(e.Stop());
    log = a.log();
  }
  auto first = [&](const std::string& op) {
    for (size_t i = 0; i < log.size(); ++i)
      if (log[i].starts_with(op)) return i;
    ADD_FAILURE() << "never: " << op;
    return log.size();
  };
  auto last = [&](const std::string& op, size_t before) {
    size_t found = log.size();
    for (size_t i = 0; i < before && i < log.size(); ++i)
      if (log[i].starts_with(op)) found = i;
    EXPECT_NE(found, log.size()) << "never: " << op;
    return found;
  };
  size_t renames = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    if (!log[i].starts_with("rename ")) continue;
    ++renames;
    const std::string target = log[i].substr(7);
    size_t sync = last("sync ", i);
    ASSERT_LT(sync, log.size());
    EXPECT_TRUE(log[sync].substr(5).starts_with(target)) << log[i] << " after " << log[sync];
    // Natively the folder then holds the new name on the disk (Windows writes renames through).
    if (!wstest::UnderWine() && sys::kSeparator == '/') {
      ASSERT_LT(i + 1, log.size());
      EXPECT_EQ(log[i + 1], "syncdir " + sys::Dir(target)) << log[i];
    }
  }
  EXPECT_GT(renames, 0u);

  const std::string options = "rename " + sys::Join({config, "RustDesk2.toml"});
  const size_t configured = first(options);
  const size_t crumb = last("rename " + sys::Join({state, "session.json"}), configured);
  const size_t manifest = last("rename " + sys::Join({state, "run-"}), crumb);
  EXPECT_TRUE(log[manifest].ends_with("manifest.json")) << log[manifest];
  EXPECT_LT(manifest, crumb);
  EXPECT_LT(crumb, configured);
  const size_t restored = last("rename " + config, log.size());
  const size_t swept = first("remove " + sys::Join({state, "run-"}));
  EXPECT_LT(configured, restored);
  EXPECT_LT(restored, swept) << log[restored] << " after " << log[swept];
  EXPECT_LT(swept, first("remove " + sys::Join({state, "session.json"})));
  expectClean();
}

}  // namespace
}  // namespace tervan::rustdesk
