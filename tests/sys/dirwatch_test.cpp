// The system's word of changes of a file, on real folders, natively and under Wine.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "base/clock.h"
#include "rustdesk/fault_seam.h"
#include "rustdesk/ws_fixture.h"
#include "sys/files/dirwatch.h"
#include "sys/files/fs.h"

namespace tervan {
namespace {

using wstest::Put;
using wstest::TempDir;

// Not a measure of speed: how long a change may take to be told before the test calls
// it missed rather than hang.
constexpr Duration kMissed = std::chrono::seconds(30);

// What one wait on the watch ended with: a change, or the limit.
bool Told(sys::DirWatch& w) {
  Timer limit = Clock::Real().After(kMissed);
  auto got = w.Wait({limit.event()});
  if (!got) ADD_FAILURE() << got.error().text();
  return got && *got == 1;
}

// A folder "d" holding the file "d/f", and the watch of that file.
struct Watched {
  TempDir t;
  Result<sys::DirWatch> w = Fail(Error::New("not opened"));
  explicit Watched(bool withFile = true) {
    EXPECT_FALSE(sys::Mkdir(t / "d", 0700));
    if (withFile) Put(t / "d/f", "old");
    w = sys::DirWatch::Open(t / "d", "f");
  }
};

TEST(DirWatch, EachWayTheFileChangesIsTold) {
  struct Case {
    const char* name;
    bool withFile;
    std::function<void(const TempDir&)> change;
  };
  const Case cases[] = {
      {"created", false, [](const TempDir& t) { Put(t / "d/f", "new"); }},
      {"rewritten in place", true, [](const TempDir& t) { Put(t / "d/f", "new"); }},
      {"replaced through a temporary name", true,
       [](const TempDir& t) {
         Put(t / "d/f.tmp", "new");
         EXPECT_FALSE(sys::Rename(t / "d/f.tmp", t / "d/f"));
       }},
      {"moved in from another folder", true,
       [](const TempDir& t) {
         Put(t / "outside", "new");
         EXPECT_FALSE(sys::Rename(t / "outside", t / "d/f"));
       }},
      {"renamed away", true, [](const TempDir& t) { EXPECT_FALSE(sys::Rename(t / "d/f", t / "d/g")); }},
      {"removed", true, [](const TempDir& t) { EXPECT_FALSE(sys::Remove(t / "d/f")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watched x(c.withFile);
    ASSERT_TRUE(x.w) << x.w.error().text();
    // Made before the wait, as a save that lands between a look and the wait: kept.
    c.change(x.t);
    EXPECT_TRUE(Told(*x.w));
  }
}

// A save through a temporary name is told once the file has its new content, never
// while its writer is still to replace it; other files of the folder are not told.
TEST(DirWatch, ASaveIsToldOnceItIsInPlace) {
  Watched x;
  ASSERT_TRUE(x.w) << x.w.error().text();
  std::thread writer([&] {
    Put(x.t / "d/other", "x");
    Put(x.t / "d/f.tmp", "new");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(sys::Rename(x.t / "d/f.tmp", x.t / "d/f"));
  });
  EXPECT_TRUE(Told(*x.w));
  EXPECT_EQ(sys::ReadFile(x.t / "d/f").value_or("<unreadable>"), "new");
  writer.join();
}

TEST(DirWatch, AClosedEventEndsTheWaitAndKeepsAPendingChange) {
  Watched x;
  ASSERT_TRUE(x.w) << x.w.error().text();
  Event open, closed;
  closed.Close();
  auto got = x.w->Wait({open, closed});
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, 1u) << "no change has come";

  Put(x.t / "d/f", "new");
  got = x.w->Wait({open, closed});
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, 1u) << "a closed event comes before a change";
  EXPECT_TRUE(Told(*x.w)) << "the change is still there for the next wait";
}

TEST(DirWatch, AFolderThatCannotBeWatchedIsAnError) {
  TempDir t;
  auto missing = sys::DirWatch::Open(t / "missing", "f");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find(t / "missing"), std::string::npos) << missing.error().text();

  faults::Armed refuse(faults::Mode::Once, 1, [](std::string_view op, std::string_view) { return op == "watch"; });
  auto refused = sys::DirWatch::Open(t.path(), "f");
  EXPECT_FALSE(refused);
  EXPECT_EQ(refuse.count(), 1);
}

}  // namespace
}  // namespace tervan
