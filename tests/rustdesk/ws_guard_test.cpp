// Backup and restore of a configuration directory, on real directories and links.
#include <gtest/gtest.h>

#include <map>

#include "rustdesk/guard.h"
#include "sys/files/fs.h"
#include "ws_fixture.h"

namespace tervan::rustdesk {
namespace {

using namespace std::chrono;
using wstest::Put;
using wstest::TempDir;

// The user's files carry kOld and the session's rewrites kNew, so a modification time tells which
// of the two a file comes from.
const SysTime kOld = SysTime(seconds(1'500'000'000));
const SysTime kNew = SysTime(seconds(1'700'000'000));

using wstest::Describe;

// Each test gets a temporary directory holding both the live configuration and its backup. Neither
// exists at the start; a test creates what it needs.
struct GuardTest : ::testing::Test {
  TempDir t;
  std::string dir = t / "config", backup = t / "run/backup/0";

  std::string at(std::string_view rel) const { return sys::Join({dir, rel}); }
  // Creates parents as needed. The time is set last because writing the data would move it. A
  // failed ASSERT in here returns from the helper only, and the calling test goes on.
  void file(std::string_view rel, std::string_view data, uint32_t mode = 0600, SysTime when = kOld) {
    ASSERT_FALSE(sys::MkdirAll(sys::Dir(at(rel)), 0700));
    Put(at(rel), data);
    ASSERT_FALSE(sys::Chmod(at(rel), mode));
    ASSERT_FALSE(sys::SetMtime(at(rel), when));
  }
  // The user's configuration before the session; on Windows one file hidden and
  // system, and born long ago.
  void userTree() {
    file("RustDesk2.toml", "rendezvous_server = 'mine'\n");
    // Mode 0400 gives restore a read-only file to recreate or to leave as it is.
    file("RustDesk.toml", "password = 'mine'\n", 0400);
    file("RustDesk_local.toml", "[ui]\n");
    sys::FileInfo like;
    like.hidden = like.system = true;
    like.btime = kOld;
    ASSERT_FALSE(sys::SetExtra(at("RustDesk_local.toml"), like));
    file("peers/1234567.toml", "peer");
    // An empty file two levels down checks that neither empty files nor nested directories get
    // lost.
    file("peers/old/x", "");
  }
  void snapshot() {
    auto [g, err] = snapshotGuard(dir, backup);
    ASSERT_FALSE(err) << err.text();
    ASSERT_TRUE(g.Existed);
    ASSERT_EQ(g.Dir, dir);
  }
};

// Each case builds the same tree, damages it in one way and restores it. Comparing descriptions
// from before and after catches leftovers as well as losses.
TEST_F(GuardTest, RestorePutsBackWhatTheSessionChanged) {
  struct Case {
    const char* name;
    std::function<void(GuardTest&)> session;
  };
  const Case cases[] = {
      {"file rewritten", [](GuardTest& g) { g.file("RustDesk2.toml", "rendezvous_server = 'relay'\n", 0600, kNew); }},
      {"file deleted", [](GuardTest& g) { ASSERT_FALSE(sys::Remove(g.at("RustDesk2.toml"))); }},
      {"subdirectory deleted", [](GuardTest& g) { ASSERT_FALSE(sys::RemoveAll(g.at("peers"))); }},
      {"read-only file made writable", [](GuardTest& g) { ASSERT_FALSE(sys::Chmod(g.at("RustDesk.toml"), 0600)); }},
      {"writable file made read-only", [](GuardTest& g) { ASSERT_FALSE(sys::Chmod(g.at("RustDesk2.toml"), 0400)); }},
      {"files and directories added", [](GuardTest& g) {
         g.file("new.toml", "x");
         g.file("peers/new/deep/y", "y", 0400);
       }},
      {"file turned into a directory", [](GuardTest& g) {
         ASSERT_FALSE(sys::Remove(g.at("RustDesk2.toml")));
         g.file("RustDesk2.toml/inner", "x");
       }},
      {"directory turned into a file", [](GuardTest& g) {
         ASSERT_FALSE(sys::RemoveAll(g.at("peers/old")));
         g.file("peers/old", "x");
       }},
      {"live directory gone", [](GuardTest& g) { ASSERT_FALSE(sys::RemoveAll(g.dir)); }},
      {"files saved through a temporary name, as RustDesk saves them", [](GuardTest& g) {
         for (const char* name : {"RustDesk_local.toml", "RustDesk2.toml"}) {
           Put(g.at("saving.tmp"), "[ui]\ntheme = 'light'\n");
           ASSERT_FALSE(sys::Rename(g.at("saving.tmp"), g.at(name)));
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture, so the previous backup and tree must go before the next pass.
    ASSERT_FALSE(sys::RemoveAll(t / "run"));
    ASSERT_FALSE(sys::RemoveAll(dir));
    userTree();
    // Taken before the snapshot, so a snapshot that altered the live tree would fail here too.
    auto before = Describe(dir);
    snapshot();
    c.session(*this);
    // The calls return an Error that is true on failure, so EXPECT_FALSE means success.
    EXPECT_FALSE(restoreGuard(dir, backup, true));
    EXPECT_EQ(Describe(dir), before);
  }
}

// Restore compares content rather than times: a file whose bytes match the copy again is not
// rewritten, and keeps the session's modification time.
TEST_F(GuardTest, AFileChangedBackIsLeftAloneWithItsNewTime) {
  userTree();
  snapshot();
  file("RustDesk2.toml", "rendezvous_server = 'relay'\n", 0600, kNew);
  // Back to the user's bytes, but with kNew; a restore from the copy would bring back kOld.
  file("RustDesk2.toml", "rendezvous_server = 'mine'\n", 0600, kNew);
  // The same bytes saved through a temporary name: a new file, plain and born now.
  file("saving.tmp", "[ui]\n", 0600, kNew);
  ASSERT_FALSE(sys::Rename(at("saving.tmp"), at("RustDesk_local.toml")));
  // The attributes are compared with those the copy holds, since what a platform can store of
  // hidden, system and creation time differs.
  const auto copied = *sys::Lstat(sys::Join({backup, "RustDesk_local.toml"}));
  EXPECT_FALSE(restoreGuard(dir, backup, true));
  EXPECT_EQ(sys::Lstat(at("RustDesk2.toml"))->mtime, kNew);
  auto local = sys::Lstat(at("RustDesk_local.toml"));
  EXPECT_EQ(local->mtime, kNew);
  // The rename brought in a new file without the old attributes, so restore has to put them back
  // even though the bytes already match.
  EXPECT_EQ(local->hidden, copied.hidden);
  EXPECT_EQ(local->system, copied.system);
  // Wine reports the time of the last write as the creation time, and keeps no other.
  if (!wstest::UnderWine()) {
    EXPECT_EQ(local->btime, copied.btime);
  }
}

// With no directory at the snapshot, everything found there later belongs to the session, so
// restore removes the whole directory, read-only files included.
TEST_F(GuardTest, AMissingDirectoryIsRemovedWithWhatTheSessionPutThere) {
  auto [g, err] = snapshotGuard(dir, backup);
  EXPECT_FALSE(err);
  EXPECT_FALSE(g.Existed);
  EXPECT_FALSE(sys::Lstat(backup)) << "nothing is created";
  file("RustDesk2.toml", "ours");
  file("log/x", "ours", 0400);
  // The last argument is the Existed value from the snapshot; false asks for removal instead of a
  // copy back.
  EXPECT_FALSE(restoreGuard(dir, backup, false));
  EXPECT_TRUE(sys::Lstat(dir).error().Is(sys::ErrNotExist));
  EXPECT_FALSE(restoreGuard(dir, backup, false)) << "already gone is success";
}

// Restore deletes files that have no counterpart in the copy. With the copy gone that would be
// every file, so it must fail before touching anything.
TEST_F(GuardTest, AMissingCopyLeavesTheUsersFilesAlone) {
  userTree();
  snapshot();
  auto before = Describe(dir);
  ASSERT_FALSE(sys::RemoveAll(backup));  // a damaged run directory
  EXPECT_TRUE(restoreGuard(dir, backup, true));
  EXPECT_EQ(Describe(dir), before) << "without the copy nothing may be taken for an addition";
}

TEST_F(GuardTest, AnEmptyDirectoryComesBackEmpty) {
  ASSERT_FALSE(sys::Mkdir(dir, 0700));
  snapshot();
  // An empty backup directory is still created, which sets this state apart from a missing copy.
  EXPECT_TRUE(sys::Lstat(backup)->IsDir());
  file("RustDesk2.toml", "ours");
  file("sub/x", "ours");
  EXPECT_FALSE(restoreGuard(dir, backup, true));
  // Describe counts the directory as one entry, so size 1 means that both added files and the sub
  // directory are gone.
  EXPECT_EQ(Describe(dir).size(), 1u) << "only the directory itself";
}

TEST_F(GuardTest, TheCopyIsBoundedAt64MiBOfFiles) {
  // 32 << 20 is 33,554,432 bytes; two such files make 67,108,864, exactly the limit.
  const std::string half(32 << 20, 'x');
  file("a", half);
  file("b/c", half);
  snapshot();
  EXPECT_EQ(sys::Lstat(sys::Join({backup, "b", "c"}))->size, half.size()) << "exactly 64 MiB is copied";

  ASSERT_FALSE(sys::RemoveAll(t / "run"));
  // One byte more, 67,108,865 in total, has to be refused. The sum runs over the whole tree, as no
  // single file is near the limit.
  file("b/d", "1");
  auto [g, err] = snapshotGuard(dir, backup);
  EXPECT_EQ(err.text(), "configurazione esistente troppo grande per il backup");
  // Existed is filled in even when the snapshot fails.
  EXPECT_TRUE(g.Existed);
}

TEST_F(GuardTest, LinksAreNeitherFollowedNorDeletedAndTheirTargetsStayUntouched) {
  userTree();
  ASSERT_FALSE(sys::MkdirAll(t / "elsewhere", 0700));
  Put(t / "elsewhere/secret", "user data");
  ASSERT_FALSE(wstest::MakeSymlink(t / "elsewhere", at("linked")));
  // File links, and a link that restore must delete, are tried only where the platform supports
  // both; the directory link is tested everywhere.
  const bool full = wstest::FileLinksAndLinkDeletion();
  if (full) {
    ASSERT_FALSE(wstest::MakeSymlink(t / "elsewhere/secret", at("peers/linked.toml")));
  }
  // Described with the user's links in place but before the session adds its own, so equality at
  // the end needs the first kept and the second removed.
  auto before = Describe(dir);
  snapshot();
  EXPECT_FALSE(sys::Lstat(sys::Join({backup, "linked"}))) << "not copied";
  EXPECT_FALSE(sys::Lstat(sys::Join({backup, "peers", "linked.toml"})));

  if (full) {
    ASSERT_FALSE(wstest::MakeSymlink(t / "elsewhere", at("added-by-session")));
  }
  file("RustDesk2.toml", "rendezvous_server = 'relay'\n", 0600, kNew);
  EXPECT_FALSE(restoreGuard(dir, backup, true));
  EXPECT_EQ(Describe(dir), before) << "the user's links kept, the session's removed";
  EXPECT_EQ(sys::ReadFile(t / "elsewhere/secret").value_or(""), "user data");
}

// The link counts as an existing directory but the snapshot fails, so the tree it points to is not
// taken as the configuration.
TEST_F(GuardTest, AGuardedDirectoryThatIsALinkIsRefused) {
  ASSERT_FALSE(sys::MkdirAll(t / "elsewhere", 0700));
  ASSERT_FALSE(wstest::MakeSymlink(t / "elsewhere", dir));
  auto [g, err] = snapshotGuard(dir, backup);
  EXPECT_TRUE(err);
  EXPECT_TRUE(g.Existed);
}

}  // namespace
}  // namespace tervan::rustdesk
