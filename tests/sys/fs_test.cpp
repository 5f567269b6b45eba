// File-system services on real directories, on both builds.
#include <gtest/gtest.h>

#include "base/context.h"
#include "rustdesk/fault_seam.h"
#include "rustdesk/ws_fixture.h"
#include "sys/crypto/sha256.h"
#include "sys/files/fs.h"
#include "sys/files/fs_internal.h"

namespace tervan {
namespace {

using sys::FileKind;
using wstest::Put;
using wstest::TempDir;

const bool kWindows = sys::kSeparator == '\\';

// A path written with '/' in this platform's form.
std::string P(std::string s) {
  for (char& c : s)
    if (c == '/') c = sys::kSeparator;
  return s;
}

TEST(Paths, CleanJoinDirBaseRelFollowGo) {
  struct Case {
    std::string in, clean, dir, base;
  };
  const Case cases[] = {
      {"a/b/../c", "a/c", "a/b/..", "c"},  // Dir cleans only what precedes the last element
      {"/a/./b//", "/a/b", "/a/b", "b"},
      {"../../x", "../../x", "../..", "x"},
      {"/../x", "/x", "/..", "x"},
      {"", ".", ".", "."},
      {"a/..", ".", "a", ".."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sys::Clean(P(c.in)), P(c.clean)) << c.in;
    EXPECT_EQ(sys::Dir(P(c.in)), sys::Clean(P(c.dir))) << c.in;
    EXPECT_EQ(sys::Base(P(c.in)), P(c.base)) << c.in;
  }
  EXPECT_EQ(sys::Join({"a", "", "b/../c"}), P("a/c"));
  EXPECT_EQ(sys::Join({"", ""}), "");

  struct RelCase {
    std::string base, target, rel;  // rel empty: no relative path
  };
  const RelCase rels[] = {
      {"/s", "/s/run-1", "run-1"},  {"/s", "/s", "."},           {"/s", "/sx/run", "../sx/run"},
      {"/s/a", "/s/b/c", "../b/c"}, {"/s", "/s/..x", "..x"},     {"a", "/a", ""},
  };
  for (const auto& c : rels) {
    auto r = sys::Rel(P(c.base), P(c.target));
    if (c.rel.empty()) EXPECT_FALSE(r) << c.target;
    else EXPECT_EQ(r.value_or("<error>"), P(c.rel)) << c.base << " " << c.target;
  }
  if (kWindows) {
    EXPECT_EQ(sys::Clean("C:/x/../y/"), "C:\\y");
    EXPECT_EQ(sys::Clean("\\\\host\\share\\..\\a"), "\\\\host\\share\\a");
    EXPECT_EQ(sys::Rel("C:\\State", "c:\\state\\Run-1").value_or("<error>"), "Run-1");
    EXPECT_FALSE(sys::Rel("C:\\s", "D:\\s\\a"));
    EXPECT_TRUE(sys::IsAbs("C:\\x"));
    EXPECT_FALSE(sys::IsAbs("\\x"));
  }
}

TEST(Fs, LstatTellsKindsWithoutFollowingLinks) {
  TempDir t;
  Put(t / "f", "12345");
  ASSERT_FALSE(sys::Mkdir(t / "d", 0700));
  ASSERT_FALSE(wstest::MakeSymlink(t / "d", t / "dlink"));
  struct Case {
    const char* name;
    FileKind kind;
  };
  std::vector<Case> cases{{"f", FileKind::File}, {"d", FileKind::Dir}, {"dlink", FileKind::Link}};
  if (wstest::FileLinksAndLinkDeletion()) {
    ASSERT_FALSE(wstest::MakeSymlink(t / "f", t / "flink"));
    cases.push_back({"flink", FileKind::Link});
  }
  for (const Case& c : cases) {
    auto fi = sys::Lstat(t / c.name);
    ASSERT_TRUE(fi) << fi.error().text();
    EXPECT_EQ(fi->kind, c.kind) << c.name;
  }
  EXPECT_EQ(sys::Lstat(t / "f")->size, 5u);

  auto missing = sys::Lstat(t / "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(sys::ErrNotExist));
  EXPECT_TRUE(missing.error().text().starts_with("lstat " + (t / "nope") + ": ")) << missing.error().text();
  auto open = sys::ReadFile(t / "nope");
  ASSERT_FALSE(open);
  EXPECT_TRUE(open.error().text().starts_with("open " + (t / "nope") + ": ")) << open.error().text();
}

// What tells a folder from another put under its name: a rename keeps the identity, a
// new entry of that name has another, a link has its own, never its target's.
TEST(Fs, IdentityTellsAnEntryFromAnotherOfTheSameName) {
  TempDir t;
  ASSERT_FALSE(sys::Mkdir(t / "d", 0700));
  Put(t / "f", "x");
  auto first = sys::Identity(t / "d");
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(sys::Identity(t / "d").value_or(sys::FileID{}), *first) << "read twice, the same";
  EXPECT_NE(sys::Identity(t / "f").value_or(*first), *first);

  ASSERT_FALSE(sys::Rename(t / "d", t / "moved"));
  ASSERT_FALSE(sys::Mkdir(t / "d", 0700));
  EXPECT_EQ(sys::Identity(t / "moved").value_or(sys::FileID{}), *first) << "a rename keeps it";
  EXPECT_NE(sys::Identity(t / "d").value_or(*first), *first) << "a new folder of the same name";

  ASSERT_FALSE(wstest::MakeSymlink(t / "moved", t / "link"));
  auto link = sys::Identity(t / "link");
  ASSERT_TRUE(link) << link.error().text();
  // Wine opens a Linux link's target even when asked for the reparse point itself;
  // callers tell links by Lstat first.
  if (!wstest::UnderWine()) {
    EXPECT_NE(*link, *first) << "the link's target";
  }

  auto missing = sys::Identity(t / "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(sys::ErrNotExist)) << missing.error().text();
  faults::Armed a(faults::Mode::Once, 1, [](std::string_view op, std::string_view) { return op == "fileid"; });
  EXPECT_FALSE(sys::Identity(t / "d")) << "the fault hook is asked first";
}

TEST(Fs, PermissionBitsReadBackPerPlatform) {
  TempDir t;
  Put(t / "f", "x");
  ASSERT_FALSE(sys::Mkdir(t / "d", 0700));
  struct Case {
    const char* name;
    uint32_t set, posix, windows;
  };
  const Case cases[] = {
      {"f", 0400, 0400, 0444}, {"f", 0600, 0600, 0666}, {"f", 0644, 0644, 0666},
      {"d", 0500, 0500, 0555}, {"d", 0700, 0700, 0777},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(sys::Chmod(t / c.name, c.set));
    auto fi = sys::Lstat(t / c.name);
    ASSERT_TRUE(fi);
    uint32_t want = kWindows ? c.windows : c.posix;
    if (wstest::UnderWine() && fi->IsDir()) want = 0777;  // Wine ignores the read-only attribute of folders
    EXPECT_EQ(fi->mode, want) << c.name << " " << std::oct << c.set;
  }
  // A file created without the owner-write bit is read-only from the start.
  ASSERT_FALSE(sys::WriteFile(t / "ro", "x", 0400));
  EXPECT_EQ(sys::Lstat(t / "ro")->mode, kWindows ? 0444u : 0400u);
}

// Compressed (CompactOS, compact /exe), deduplicated and cloud files carry reparse
// points, and are the user's files all the same; only name surrogates lead elsewhere.
// By the documented tags: Wine can make no such file.
TEST(Fs, OnlyNameSurrogateReparsePointsAreLinks) {
  constexpr uint32_t kDir = 0x10, kReparse = 0x400, kNormal = 0x80;
  struct Case {
    const char* what;
    uint32_t attrs, tag;
    FileKind kind;
  };
  const Case cases[] = {
      {"symbolic link to a file", kReparse, 0xA000000C, FileKind::Link},
      {"symbolic link to a folder", kReparse | kDir, 0xA000000C, FileKind::Link},
      {"junction", kReparse | kDir, 0xA0000003, FileKind::Link},
      {"tag that cannot be read", kReparse | kDir, 0, FileKind::Link},
      {"deduplicated file", kReparse, 0x80000013, FileKind::File},
      {"compressed file (WOF)", kReparse, 0x80000017, FileKind::File},
      {"cloud placeholder folder", kReparse | kDir, 0x9000001A, FileKind::Dir},
      {"cloud placeholder file", kReparse, 0x9000101A, FileKind::File},
      {"plain file", kNormal, 0, FileKind::File},
  };
  for (const auto& c : cases) EXPECT_EQ(int(sys::fsimpl::KindOf(c.attrs, c.tag)), int(c.kind)) << c.what;
}

TEST(Fs, ReadDirSortsByNameBytes) {
  TempDir t;
  for (const char* n : {"c", "a", "B", "\xC3\xA9", "_1"}) Put(t / n, "");
  ASSERT_FALSE(sys::Mkdir(t / "dir", 0700));
  auto l = sys::ReadDir(t.path());
  ASSERT_FALSE(l.err);
  std::vector<std::string> names;
  for (const auto& e : l.entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "_1", "a", "c", "dir", "\xC3\xA9"}));
  EXPECT_EQ(l.entries[4].kind, FileKind::Dir);

  auto missing = sys::ReadDir(t / "nope");
  EXPECT_TRUE(missing.err.Is(sys::ErrNotExist));
}

TEST(Fs, RenameReplacesTheTargetAndWritesReplaceContent) {
  TempDir t;
  Put(t / "new", "new");
  Put(t / "old", "old old old");
  ASSERT_FALSE(sys::Rename(t / "new", t / "old"));
  EXPECT_EQ(sys::ReadFile(t / "old").value_or(""), "new");
  EXPECT_FALSE(sys::Lstat(t / "new"));
  Put(t / "old", "x");
  EXPECT_EQ(sys::ReadFile(t / "old").value_or(""), "x") << "truncated, not overwritten in place";
}

TEST(Fs, RemoveAllDeletesLinksNeverTheirTargets) {
  TempDir t;
  ASSERT_FALSE(sys::MkdirAll(t / "outside/sub", 0700));
  Put(t / "outside/keep", "precious");
  Put(t / "outside/sub/keep2", "precious");
  ASSERT_FALSE(sys::MkdirAll(t / "tree/a", 0700));
  // Under Wine too the directory link is a real reparse point, made from the Linux side.
  ASSERT_FALSE(wstest::MakeSymlink(t / "outside", t / "tree/dlink"));
  const bool full = wstest::FileLinksAndLinkDeletion();
  if (full) {
    ASSERT_FALSE(wstest::MakeSymlink(t / "outside/keep", t / "tree/a/flink"));
  }

  Error removed = sys::RemoveAll(t / "tree");
  EXPECT_EQ(sys::ReadFile(t / "outside/keep").value_or(""), "precious") << "never removed through a link";
  EXPECT_EQ(sys::ReadFile(t / "outside/sub/keep2").value_or(""), "precious");
  EXPECT_TRUE(sys::Lstat(t / "outside/sub")) << "never removed through a link";
  // Wine's RemoveDirectory acts on a link's target (refused here, as it holds files),
  // so only Windows itself can show the link going.
  if (!full) return;
  EXPECT_FALSE(removed);
  EXPECT_TRUE(sys::Lstat(t / "tree").error().Is(sys::ErrNotExist));
  EXPECT_FALSE(sys::RemoveAll(t / "tree")) << "a missing path is no error";
}

TEST(Fs, RemoveAllDeletesReadOnlyFiles) {
  TempDir t;
  ASSERT_FALSE(sys::MkdirAll(t / "tree/a", 0700));
  Put(t / "tree/a/ro", "x");
  ASSERT_FALSE(sys::Chmod(t / "tree/a/ro", 0400));
  EXPECT_FALSE(sys::RemoveAll(t / "tree"));
  EXPECT_TRUE(sys::Lstat(t / "tree").error().Is(sys::ErrNotExist));
}

TEST(Fs, WritesNeverGoThroughALink) {
  if (!wstest::FileLinksAndLinkDeletion()) GTEST_SKIP() << "Wine shows a link to a file as the file";
  TempDir t;
  Put(t / "target", "precious");
  ASSERT_FALSE(wstest::MakeSymlink(t / "target", t / "link"));
  EXPECT_TRUE(sys::WriteFile(t / "link", "ours", 0600));
  EXPECT_EQ(sys::ReadFile(t / "target").value_or(""), "precious");
}

TEST(Fs, MkdirAllAndModificationTimes) {
  TempDir t;
  EXPECT_FALSE(sys::MkdirAll(t / "a/b/c", 0700));
  EXPECT_FALSE(sys::MkdirAll(t / "a/b/c", 0700)) << "an existing directory is fine";
  Put(t / "a/file", "");
  EXPECT_TRUE(sys::MkdirAll(t / "a/file", 0700));
  EXPECT_TRUE(sys::MkdirAll(t / "a/file/below", 0700));

  SysTime when = SysTime(std::chrono::seconds(1'600'000'000) + std::chrono::microseconds(123400));
  ASSERT_FALSE(sys::SetMtime(t / "a/file", when));
  EXPECT_EQ(sys::Lstat(t / "a/file")->mtime, when);
}

// A file another program holds for a moment (a virus scanner, the indexer, a RustDesk
// still exiting) is waited out: each operation succeeds once the hold ends.
TEST(Fs, FilesHeldForAMomentAreWaitedOut) {
  struct Case {
    const char* what;
    std::function<Error(const TempDir&)> act;
    std::function<void(const TempDir&)> check;
  };
  const Case cases[] = {
      {"replaced",
       [](const TempDir& t) {
         Put(t / "new", "new");
         return sys::Rename(t / "new", t / "f");
       },
       [](const TempDir& t) { EXPECT_EQ(sys::ReadFile(t / "f").value_or(""), "new"); }},
      {"removed", [](const TempDir& t) { return sys::Remove(t / "f"); },
       [](const TempDir& t) { EXPECT_FALSE(sys::Lstat(t / "f")) << "still there"; }},
      {"rewritten", [](const TempDir& t) { return sys::WriteFile(t / "f", "again", 0600); },
       [](const TempDir& t) { EXPECT_EQ(sys::ReadFile(t / "f").value_or(""), "again"); }},
      {"read",
       [](const TempDir& t) {
         auto data = sys::ReadFile(t / "f");
         return data ? Error{} : data.error();
       },
       [](const TempDir&) {}},
      {"made read-only", [](const TempDir& t) { return sys::Chmod(t / "f", 0400); },
       [](const TempDir& t) { EXPECT_EQ(sys::Lstat(t / "f")->mode, kWindows ? 0444u : 0400u); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    Put(t / "f", "held");
    auto hold = wstest::Hold::Start(t / "f", std::chrono::seconds(1));
    if (!hold) GTEST_SKIP() << "no way to hold a file here: " << hold.error().text();
    Error err = c.act(t);
    EXPECT_FALSE(err) << err.text();
    hold->reset();
    c.check(t);
  }
}

TEST(Fs, ADeleteIsDoneOnlyOnceTheNameHasGone) {
  if (!kWindows) GTEST_SKIP() << "a delete left pending by another program's handle is Windows' own";
  TempDir t;
  ASSERT_FALSE(sys::Mkdir(t / "d", 0700));
  Put(t / "d/f", "x");
  // Opened with delete sharing, as scanners open files: the delete is accepted at once,
  // and the name stays until they close it.
  auto hold = wstest::Hold::Start(t / "d/f", std::chrono::seconds(1), true);
  ASSERT_TRUE(hold) << hold.error().text();
  EXPECT_FALSE(sys::Remove(t / "d/f"));
  EXPECT_FALSE(sys::Lstat(t / "d/f")) << "reported done while still there";
  EXPECT_FALSE(sys::Remove(t / "d")) << "its folder cannot go while it is pending";
}

TEST(Fs, AHoldIsWaitedOutUnlessTheCallersContextEnds) {
  TempDir t;
  Put(t / "f", "x");
  auto removes = [](std::string_view op, std::string_view) { return op == "remove"; };
  {
    faults::Armed a(faults::Mode::Held, 1, removes);
    Error err = sys::Remove(t / "f");
    EXPECT_FALSE(err) << err.text();
    EXPECT_EQ(a.count(), faults::kHeldTimes + 1) << "tried until the hold ended";
  }
  Put(t / "f", "x");
  CancelableContext ended(Context::Background());
  ended.Cancel();
  sys::HeldWaitsEndWith waits(ended);
  faults::Armed a(faults::Mode::Held, 1, removes);
  Error err = sys::Remove(t / "f");
  EXPECT_TRUE(err.Is(sys::ErrHeld)) << err.text();
  EXPECT_EQ(a.count(), 1) << "tried again after the context ended";
  EXPECT_TRUE(sys::Lstat(t / "f"));
}

// What the window's loader relies on between checking its copy and loading it.
TEST(Fs, AFileOpenedDenyingWritesCanBeReadButNotChanged) {
  if (!kWindows) GTEST_SKIP() << "no share modes natively";
  TempDir t;
  Put(t / "f", "checked");
  Put(t / "other", "planted");
  auto f = sys::File::OpenDenyWrite(t / "f");
  ASSERT_TRUE(f) << f.error().text();
  {
    // Refused for as long as it is open: not waited for here.
    CancelableContext ended(Context::Background());
    ended.Cancel();
    sys::HeldWaitsEndWith waits(ended);
    for (Error err : {sys::WriteFile(t / "f", "changed", 0600), sys::Rename(t / "other", t / "f"), sys::Remove(t / "f")})
      EXPECT_TRUE(err.Is(sys::ErrHeld)) << err.text();
  }
  EXPECT_EQ(sys::ReadFile(t / "f").value_or(""), "checked");
  EXPECT_FALSE(f->Close());
  EXPECT_FALSE(sys::WriteFile(t / "f", "changed", 0600));
}

// The system's code travels with the error for a caller that must show it; an injected
// fault has none.
TEST(Fs, FailuresCarryTheSystemsOwnCode) {
  TempDir t;
  auto missing = sys::File::Open(t / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(sys::SystemCode(missing.error()), 2u);  // ERROR_FILE_NOT_FOUND, ENOENT
  Put(t / "f", "x");
  faults::Armed a(faults::Mode::Held, 1, [](std::string_view op, std::string_view) { return op == "open"; });
  CancelableContext ended(Context::Background());
  ended.Cancel();
  sys::HeldWaitsEndWith waits(ended);
  auto held = sys::File::Open(t / "f");
  ASSERT_FALSE(held);
  EXPECT_EQ(sys::SystemCode(held.error()), 0u) << held.error().text();
}

TEST(Sha256, IncrementalDigestMatchesKnownVectors) {
  struct Case {
    std::vector<std::string> parts;
    const char* hex;
  };
  const std::string million(1'000'000, 'a');
  const Case cases[] = {
      {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {{"a", "b", "c"}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {{million.substr(0, 1), million.substr(1)}, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    auto h = sys::Sha256::New();
    ASSERT_TRUE(h) << h.error().text();
    for (const auto& p : c.parts) h->Update(p);
    EXPECT_EQ(h->HexDigest().value_or("<error>"), c.hex);
  }
}

}  // namespace
}  // namespace tervan
