// The folders a session made that wait in scratch.json while another account's
// RustDesk runs: deleted later only while they are still the folders the session made.
#include <gtest/gtest.h>

#include <algorithm>

#include "rustdesk/engine_fixture.h"
#include "rustdesk/fake_table.h"
#include "rustdesk/fault_seam.h"
#include "rustdesk/pending.h"

namespace tervan::rustdesk {
namespace {

using namespace enginetest;

// A user who has no RustDesk of their own asks for help; while live, another account's
// RustDesk starts, so at the stop the session's new folders wait in scratch.json. Then
// that RustDesk ends. The process table and the wall clock are the test's.
struct PendingScratch : Recovery {
  const std::string rustdesk = sys::Join({roaming, "RustDesk"});
  const std::string log = sys::Join({rustdesk, "log"});
  const std::string program = sys::Join({local, "rustdesk"});
  SteppedClock clock;
  FakeTable table{{Unopenable(2, t.sub("other-user/rustdesk.exe"), sys::Runner::Other)}};
  RecoverySettings beside{&table, [this] { return table.anyRustDesk(); }, &clock};

  // The session, begun `age` ago, stops now while the stranger's RustDesk runs; then
  // that RustDesk ends.
  void stopBeside(Duration age) {
    ASSERT_FALSE(sys::RemoveAll(rustdesk));  // the user has no RustDesk folder
    proctest::MakeDirs(config);
    proctest::WriteText(sys::Join({config, "RustDesk2.toml"}), "relay = 'relay.quillo.test'\n");
    proctest::MakeDirs(log);
    proctest::WriteText(sys::Join({log, "rustdesk.log"}), "the session's log\n");
    proctest::MakeDirs(program);
    proctest::WriteText(sys::Join({program, "rustdesk.exe"}), "unpacked\n");
    proctest::MakeDirs(run);
    const breadcrumb b{.RunDir = run,
                       .Relay = kOrder.Relay,
                       .Guards = {guard{config, backup, false}},
                       .Scratch = {{rustdesk, false}, {log, false}, {program, false}},
                       .KillDirs = {program},
                       .Created = clock.Now() - age};
    writeCrumb(b);
    std::vector<Error> errs = cleanup(state, b, ending::stop, beside);
    ASSERT_TRUE(errs.empty()) << Error::Join(errs).text();
    ASSERT_FALSE(removeBreadcrumb(state));
    ASSERT_EQ(pending().Scratch.size(), 3u) << "all three wait";
    table.end(2);
  }

  breadcrumb pending() {
    auto p = decodeBreadcrumb(proctest::ReadText(sys::Join({state, "scratch.json"})));
    EXPECT_TRUE(p) << p.error().text();
    return p.value_or(breadcrumb{});
  }

  // dir moved aside, and a copy of it put in its place with the same listing: the
  // same names, kinds, sizes and times, the folder holding it touched back too.
  void replaceWithCopy(const std::string& dir, const std::string& aside) {
    const SysTime parentTime = sys::Lstat(sys::Dir(dir))->mtime;
    struct entry {
      std::string rel;
      bool isDir;
      SysTime mtime;
    };
    std::vector<entry> entries;
    ASSERT_FALSE(sys::Walk(dir, [&](const sys::WalkItem& it) -> Error {
      if (it.err) return it.err;
      entries.push_back({it.rel, it.info->IsDir(), it.info->mtime});
      return {};
    }));
    ASSERT_FALSE(sys::Rename(dir, aside));
    for (const auto& e : entries) {
      if (e.isDir) proctest::MakeDirs(sys::Join({dir, e.rel}));
      else proctest::WriteText(sys::Join({dir, e.rel}), proctest::ReadText(sys::Join({aside, e.rel})));
    }
    // Innermost first: setting an entry's time leaves its folder's alone.
    for (auto e = entries.rbegin(); e != entries.rend(); ++e)
      ASSERT_FALSE(sys::SetMtime(sys::Join({dir, e->rel}), e->mtime));
    ASSERT_FALSE(sys::SetMtime(sys::Dir(dir), parentTime));
    for (const auto& sd : pending().Scratch)
      EXPECT_EQ(listingDigest(sd.Dir).value_or("?"), sd.Listing) << sd.Dir << ": only its identity tells";
  }

  // Everything in the user's two folders, by path with '/'.
  std::vector<std::string> tree() {
    std::vector<std::string> out;
    for (const auto& [root, tag] : {std::pair{roaming, "roaming/"}, std::pair{local, "local/"}})
      (void)sys::Walk(root, [&, tag = tag](const sys::WalkItem& it) -> Error {
        if (it.err || it.rel == ".") return {};
        std::string rel = it.rel;
        std::replace(rel.begin(), rel.end(), sys::kSeparator, '/');
        out.push_back(tag + rel);
        return {};
      });
    std::sort(out.begin(), out.end());
    return out;
  }
};

const std::vector<std::string> kSessionFolders = {"local/rustdesk", "local/rustdesk/rustdesk.exe", "roaming/RustDesk",
                                                  "roaming/RustDesk/log", "roaming/RustDesk/log/rustdesk.log"};

TEST_F(PendingScratch, AWaitingFolderGoesOnlyWhileItIsStillTheSessions) {
  using std::chrono::hours;
  using std::chrono::minutes;
  struct Case {
    const char* name;
    std::function<void(PendingScratch&)> meanwhile;  // between the stop and the recovery
    std::vector<std::string> left;                   // in the user's folders afterwards
    Duration recoverAfter = minutes(10);             // after the stop, by the wall clock
    Duration age = minutes(5);                       // of the session at its stop
  };
  const Case cases[] = {
      {"unchanged, and no RustDesk runs: deleted", nullptr, {}},
      {"kept at a stop long after the session began, recovered within the hour: deleted", nullptr, {},
       hours(1), hours(2) + minutes(50)},
      {"the user's own configuration put in it: it stays with what it holds, the rest goes",
       [](PendingScratch& p) {
         proctest::MakeDirs(p.config);
         proctest::WriteText(sys::Join({p.config, "RustDesk2.toml"}), kUserOptions);
       },
       {"roaming/RustDesk", "roaming/RustDesk/config", "roaming/RustDesk/config/RustDesk2.toml",
        "roaming/RustDesk/log", "roaming/RustDesk/log/rustdesk.log"}},
      {"another folder of the same name and listing in its place: it stays",
       [](PendingScratch& p) { p.replaceWithCopy(p.rustdesk, sys::Join({p.roaming, "RustDesk.old"})); },
       {"roaming/RustDesk", "roaming/RustDesk.old", "roaming/RustDesk.old/log", "roaming/RustDesk.old/log/rustdesk.log",
        "roaming/RustDesk/log", "roaming/RustDesk/log/rustdesk.log"}},
      {"the log folder inside it replaced so: both stay, as the one holds the other",
       [](PendingScratch& p) { p.replaceWithCopy(p.log, sys::Join({p.roaming, "log.old"})); },
       {"roaming/RustDesk", "roaming/RustDesk/log", "roaming/RustDesk/log/rustdesk.log", "roaming/log.old",
        "roaming/log.old/rustdesk.log"}},
      {"taken over by a later session: they stay",
       [](PendingScratch& p) {
         ASSERT_FALSE(takeOverPending(p.state, {{p.rustdesk, true}, {p.log, true}, {p.program, true}}));
       },
       kSessionFolders},
      {"a link in its place: not followed, it and the folders in it stay",
       [](PendingScratch& p) {
         const std::string moved = sys::Join({p.roaming, "RustDesk.moved"});
         ASSERT_FALSE(sys::Rename(p.rustdesk, moved));
         ASSERT_FALSE(wstest::MakeSymlink(moved, p.rustdesk));
       },
       {"roaming/RustDesk", "roaming/RustDesk.moved", "roaming/RustDesk.moved/log",
        "roaming/RustDesk.moved/log/rustdesk.log"}},
      {"the clock set back an hour since the stop: they stay", nullptr, kSessionFolders, -hours(1)},
      {"three hours since the stop: they stay", nullptr, kSessionFolders, hours(3)},
      {"kept by an older client, without identity or listing: they stay",
       [](PendingScratch& p) {
         breadcrumb old = p.pending();
         for (auto& sd : old.Scratch) sd.ID = sd.Listing = "";
         proctest::WriteText(sys::Join({p.state, "scratch.json"}), encodeBreadcrumb(old));
       },
       kSessionFolders},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(stopBeside(c.age));
    if (c.meanwhile) c.meanwhile(*this);
    clock.Step(c.recoverAfter);
    Error err = Recover(state, beside);
    EXPECT_FALSE(err) << err.text();
    EXPECT_EQ(tree(), c.left);
    EXPECT_FALSE(proctest::Exists(sys::Join({state, "scratch.json"}))) << "deleted or dropped: none waits on";
    ASSERT_FALSE(wstest::RemoveTree(roaming));
    ASSERT_FALSE(wstest::RemoveTree(local));
    ASSERT_FALSE(sys::RemoveAll(sys::Join({state, "scratch.json"})));
    clock.Set({});
    table = FakeTable({Unopenable(2, t.sub("other-user/rustdesk.exe"), sys::Runner::Other)});
  }
}

// A session that finds the waiting folders there records them as existing: from its
// start they are its record's to decide, and it never deletes them.
TEST_F(PendingScratch, ALaterSessionTakesTheWaitingFoldersOver) {
  ASSERT_NO_FATAL_FAILURE(stopBeside(std::chrono::minutes(5)));
  Engine e(state, settings());
  auto id = e.Start(Context::Background(), kOrder);
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_FALSE(proctest::Exists(sys::Join({state, "scratch.json"}))) << "still waiting as the earlier session's";
  EXPECT_FALSE(e.Stop());
  EXPECT_FALSE(Recover(state));
  for (const auto& f : {sys::Join({log, "rustdesk.log"}), sys::Join({program, "rustdesk.exe"})})
    EXPECT_TRUE(proctest::Exists(f)) << f;
  EXPECT_FALSE(proctest::Exists(config)) << "our configuration goes all the same";
}

// Before our configuration is in the user's folder, a start that cannot take the
// waiting folders over stops; the stop undoes it, and they still go later.
TEST_F(PendingScratch, AStartThatCannotTakeTheWaitingFoldersOverFails) {
  ASSERT_NO_FATAL_FAILURE(stopBeside(std::chrono::minutes(5)));
  const std::string list = sys::Join({state, "scratch.json"});
  const std::string before = proctest::ReadText(list);
  Engine e(state, settings());
  ASSERT_FALSE(e.Prepare(Context::Background()));
  Result<std::string> id;
  {
    faults::Armed a(faults::Mode::Once, 1, [list](std::string_view op, std::string_view path) {
      return op == "open" && path == list;
    });
    id = e.Start(Context::Background(), kOrder);
  }
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().Is(ErrPrepareFailed)) << id.error().text();
  EXPECT_FALSE(proctest::Exists(config)) << "our configuration was written";
  EXPECT_FALSE(e.Stop());
  EXPECT_EQ(proctest::ReadText(list), before);
  EXPECT_FALSE(Recover(state));
  EXPECT_EQ(tree(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tervan::rustdesk
