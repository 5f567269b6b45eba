// What a power cut can leave of the evidence of a session whose client died while it
// was live: files whose data never reached the disk read back zero-filled or empty.
#include <gtest/gtest.h>

#include "rustdesk/config.h"
#include "rustdesk/engine_fixture.h"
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
    (void)killUnder(t.path(), {}, {});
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
    EXPECT_FALSE(sessionProcessesRunning({t.path()}, SysTime{}));
  }
}

}  // namespace
}  // namespace tervan::rustdesk
