// State directory, run directories and the breadcrumb, on real directories.
#include <gtest/gtest.h>

#include <regex>

#include "rustdesk/fault_seam.h"
#include "rustdesk/record.h"
#include "sys/files/replace.h"
#include "rustdesk/state_dir.h"
#include "sys/files/fs.h"
#include "ws_fixture.h"

namespace tervan::rustdesk {

// These operators stay outside the unnamed namespace so that vector comparison finds them by
// argument-dependent lookup.
bool operator==(const guard& a, const guard& b) {
  return a.Dir == b.Dir && a.Backup == b.Backup && a.Existed == b.Existed;
}
bool operator==(const scratchDir& a, const scratchDir& b) {
  return a.Dir == b.Dir && a.Existed == b.Existed && a.ID == b.ID && a.Listing == b.Listing;
}
// Compares every field the tests fill in, so the round trips below notice one that the writer or
// the reader drops. A field added to breadcrumb has to be added here as well.
bool operator==(const breadcrumb& a, const breadcrumb& b) {
  return a.RunDir == b.RunDir && a.Relay == b.Relay && a.Guards == b.Guards && a.Scratch == b.Scratch &&
         a.KillDirs == b.KillDirs && a.Created == b.Created && a.Stage == b.Stage;
}

namespace {

using namespace std::chrono;
using wstest::ScopedEnv;
using wstest::TempDir;

// Windows reports modes as 0666 or 0777 whatever was asked for, so the mode checks below need a
// separate value there.
const bool kWindows = sys::kSeparator == '\\';
const SysTime kAt = sys_days{2025y / 3 / 4} + 10h + 20min + 30s;

breadcrumb full() {
  breadcrumb b;
  b.RunDir = "/s/run-1";
  b.Relay = "relay.example.it";
  b.Guards = {{"/h/RustDesk/config", "/s/run-1/backup/0", false}};
  b.Scratch = {{"/h/RustDesk", true}, {"/h/RustDesk/log", false}};
  b.KillDirs = {"/l/rustdesk"};
  // 123400 microseconds is 0.1234 s, written as .1234: trailing zeros of the fraction are dropped.
  b.Created = kAt + 123400us;
  return b;
}

breadcrumb windowsPaths() {
  breadcrumb b;
  b.RunDir = "C:\\Users\\A<B>&C\\AppData\\Local\\it.quillo.tervan\\run-1";
  b.Guards = {{"C:\\Users\\A<B>&C\\AppData\\Roaming\\RustDesk\\config", "C:\\x\\backup\\0", true}};
  // The three bytes are the UTF-8 form of U+2028, expected in the output as an escape and not as
  // raw bytes.
  b.KillDirs = {"D:\\\xE2\x80\xA8"};
  // The smallest step: 5 ns needs all nine decimals, .000000005.
  b.Created = kAt + 5ns;
  return b;
}

// Pins key order, spacing and escaping. Fields left at their default are omitted, while run_dir,
// created and an existed of false are always written.
TEST(Breadcrumb, EncodesCompactlyByteForByte) {
  struct Case {
    const char* name;
    breadcrumb b;
    std::string json;
  };
  const Case cases[] = {
      {"two keys only", breadcrumb{"/s/run-0011223344556677", "", {}, {}, {}, kAt},
       R"({"run_dir":"/s/run-0011223344556677","created":"2025-03-04T10:20:30Z"})"},
      {"every field, existed false kept", full(),
       R"({"run_dir":"/s/run-1","relay":"relay.example.it",)"
       R"("guards":[{"dir":"/h/RustDesk/config","backup":"/s/run-1/backup/0","existed":false}],)"
       R"("scratch":[{"dir":"/h/RustDesk","existed":true},{"dir":"/h/RustDesk/log","existed":false}],)"
       R"("kill_dirs":["/l/rustdesk"],"created":"2025-03-04T10:20:30.1234Z"})"},
      {"Windows paths, HTML-safe", windowsPaths(),
       R"({"run_dir":"C:\\Users\\A\u003cB\u003e\u0026C\\AppData\\Local\\it.quillo.tervan\\run-1",)"
       R"("guards":[{"dir":"C:\\Users\\A\u003cB\u003e\u0026C\\AppData\\Roaming\\RustDesk\\config",)"
       R"("backup":"C:\\x\\backup\\0","existed":true}],"kill_dirs":["D:\\\u2028"],)"
       R"("created":"2025-03-04T10:20:30.000000005Z"})"},
      {"our configuration written", breadcrumb{"r", "", {}, {}, {}, kAt, configStage::written},
       R"({"run_dir":"r","stage":"written","created":"2025-03-04T10:20:30Z"})"},
      {"a stop putting the folders back", breadcrumb{"r", "", {}, {}, {}, kAt, configStage::restoring},
       R"({"run_dir":"r","stage":"restoring","created":"2025-03-04T10:20:30Z"})"},
      {"a pending scratch list, its entries with their evidence",
       breadcrumb{"", "", {}, {{"/h/RustDesk", false, "2049:131", "ab12"}, {"/h/old", false}}, {}, kAt},
       R"({"run_dir":"","scratch":[{"dir":"/h/RustDesk","existed":false,"id":"2049:131","listing":"ab12"},)"
       R"({"dir":"/h/old","existed":false}],"created":"2025-03-04T10:20:30Z"})"},
  };
  for (const auto& c : cases) {
    std::string got = encodeBreadcrumb(c.b);
    EXPECT_EQ(got, c.json) << c.name;
    // Each text is read back as well, so a change to the writer alone cannot pass.
    auto back = decodeBreadcrumb(got);
    ASSERT_TRUE(back) << c.name << ": " << back.error().text();
    EXPECT_TRUE(*back == c.b) << c.name << ": the reader gives back what was written";
  }
}

TEST(Breadcrumb, ReaderIsTolerantButRefusesWrongShapes) {
  // Four tolerances at once: an unknown key is skipped, null counts as unset, a guard may lack
  // fields, and the time may carry an offset. 12:20:30.5 at +02:00 is 10:20:30.5 UTC, which is kAt
  // plus 500 ms.
  auto odd = decodeBreadcrumb(
      R"({"created":"2025-03-04T12:20:30.5+02:00","extra":{"x":[1]},"run_dir":"r","relay":null,"guards":[{"dir":"d"}]})");
  ASSERT_TRUE(odd) << odd.error().text();
  EXPECT_EQ(odd->RunDir, "r");
  EXPECT_EQ(odd->Created, kAt + 500ms);
  ASSERT_EQ(odd->Guards.size(), 1u);
  EXPECT_FALSE(odd->Guards[0].Existed);

  auto empty = decodeBreadcrumb("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(*empty == breadcrumb{});
  // Year 1 at midnight UTC stands for an unset time and is read as a default SysTime, not as a
  // date far in the past.
  auto goZero = decodeBreadcrumb(R"({"run_dir":"r","created":"0001-01-01T00:00:00Z"})");
  ASSERT_TRUE(goZero);
  EXPECT_EQ(goZero->Created, SysTime{});

  // Refused are texts that are not one complete object, values of the wrong type at any depth, a
  // time that does not parse and a stage name the reader does not know.
  for (const char* bad : {"", "not json", "[]", "null", R"({"run_dir":5})", R"({"guards":{}})",
                          R"({"guards":[{"existed":"yes"}]})", R"({"kill_dirs":[1]})", R"({"created":"yesterday"})",
                          R"({"run_dir":"r")", R"({"stage":"later"})", R"({"stage":1})",
                          R"({"scratch":[{"dir":"d","id":7}]})", R"({"scratch":[{"dir":"d","listing":[]}]})"})
    EXPECT_FALSE(decodeBreadcrumb(bad)) << bad;
}

// The new text goes to session.json.tmp and is then renamed over session.json, so a crash in
// between leaves the old file whole.
TEST(Breadcrumb, ACrashBeforeTheRenameLeavesTheOldFileReadable) {
  TempDir t;
  breadcrumb first{"first", "", {}, {}, {}, kAt};
  breadcrumb second = full();
  ASSERT_FALSE(writeBreadcrumb(t.path(), first));

  Error e;
  {
    // Stopped dead at the rename: it, and what would follow it, never happen.
    bool dead = false;
    // The flag latches: it turns true at the rename onto session.json and stays true, so every
    // later operation matches too. It is declared before the guard because the guard's callback
    // refers to it.
    faults::Armed crash(faults::Mode::Dead, 1, [&](std::string_view op, std::string_view path) {
      return dead = dead || (op == "rename" && path.ends_with("session.json"));
    });
    e = writeBreadcrumb(t.path(), second);
  }
  ASSERT_TRUE(e);

  auto kept = readBreadcrumb(t.path());
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_TRUE(*kept == first);
  // The temporary file already holds the complete new text, so the write had finished before the
  // rename was tried.
  EXPECT_EQ(sys::ReadFile(t / "session.json.tmp").value_or(""), encodeBreadcrumb(second));

  ASSERT_FALSE(writeBreadcrumb(t.path(), second)) << "the next write overwrites the leftover";
  EXPECT_TRUE(*readBreadcrumb(t.path()) == second);
  // The second write renames the temporary file away, so nothing is left beside session.json.
  EXPECT_TRUE(sys::Lstat(t / "session.json.tmp").error().Is(sys::ErrNotExist));
  EXPECT_EQ(sys::Lstat(t / "session.json")->mode, kWindows ? 0666u : 0600u);
}

TEST(Workspace, RootIsPrivateUnderLocalAppDataElseTheTemporaryDirectory) {
  TempDir t;
  // TMPDIR is the variable read on POSIX, TMP and TEMP the ones on Windows; setting all three
  // keeps the fallback inside the test's directory on each.
  ScopedEnv tmpdir("TMPDIR", t / "tmp"), tmp("TMP", t / "tmp"), temp("TEMP", t / "tmp");
  ASSERT_FALSE(sys::Mkdir(t / "tmp", 0700));
  ASSERT_FALSE(sys::MkdirAll(t / "local/it.quillo.tervan", 0700));
  // Mode 0500 lacks the owner's write bit, so the first case passes only if Root repairs the mode
  // of a directory it finds.
  ASSERT_FALSE(sys::Chmod(t / "local/it.quillo.tervan", 0500));

  struct Case {
    std::string localAppData, want;
  };
  const Case cases[] = {
      {t / "local", t / "local/it.quillo.tervan"},  // existing and read-only: made private again
      {t / "fresh/deeper", t / "fresh/deeper/it.quillo.tervan"},
      {"", t / "tmp/it.quillo.tervan"},
  };
  for (const auto& c : cases) {
    // Set anew for each pass, because Root is expected to read the environment on every call.
    ScopedEnv local("LocalAppData", c.localAppData);
    auto [root, err] = Root();
    EXPECT_FALSE(err) << err.text();
    EXPECT_EQ(root, c.want);
    auto fi = sys::Lstat(root);
    ASSERT_TRUE(fi) << c.want;
    EXPECT_TRUE(fi->IsDir());
    EXPECT_EQ(fi->mode, kWindows ? 0777u : 0700u) << c.want;
  }
}

// Two calls with the same parent must give different names, each run- followed by 16 lowercase hex
// digits, directly under that parent.
TEST(Workspace, RunDirectoriesAreFreshAndPrivate) {
  TempDir t;
  auto a = newRunDir(t.path());
  auto b = newRunDir(t.path());
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  for (const auto& d : {*a, *b}) {
    EXPECT_TRUE(std::regex_match(sys::Base(d), std::regex("run-[0-9a-f]{16}"))) << d;
    EXPECT_EQ(sys::Dir(d), t.path());
    EXPECT_TRUE(sys::Lstat(d)->IsDir());
  }
  wstest::Put(t / "file", "");
  // mkPrivate returns an Error, true on failure, while newRunDir returns a Result, true on
  // success; both lines therefore expect a failure.
  EXPECT_TRUE(mkPrivate(t / "file")) << "an existing file is no directory";
  EXPECT_FALSE(newRunDir(t / "file"));
}

}  // namespace
}  // namespace tervan::rustdesk
