#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "base/detached.h"
#include "base/sync.h"

namespace tervan {
namespace {

using namespace std::chrono_literals;

struct Count {
  Mutex mu;
  CondVar cv;
  int n = 0;
  int released = 0;

  // A guard against hanging on a broken build, not a measure of speed.
  template <class Pred>
  bool await(Pred pred) {
    std::unique_lock l(mu);
    return cv.wait_for(l, 30s, pred);
  }
  // Counts itself in, then ends once its round is released.
  void run(int round) {
    std::unique_lock l(mu);
    ++n;
    cv.notify_all();
    cv.wait_for(l, 30s, [&] { return released >= round; });
  }
};

// Each round starts two threads just as the two before them are ending, and each of
// them must run.
TEST(Detached, EveryThreadRunsEvenWhenStartedAsOthersEnd) {
  auto count = std::make_shared<Count>();  // shared: a thread that never ran must not outlive it
  for (int round = 1; round <= 300; ++round) {
    startDetached([count, round] { count->run(round); });
    startDetached([count, round] { count->run(round); });
    ASSERT_TRUE(count->await([&] { return count->n >= 2 * round; })) << "a thread of round " << round << " never ran";
    std::lock_guard l(count->mu);
    count->released = round;
    count->cv.notify_all();
  }
}

// Two threads hand a turn back and forth through one lock and condition variable, one
// with long waits, one with waits that keep running out; a lost wake-up shows as a turn
// never taken.
TEST(Sync, TurnsPassBackAndForthWithoutALostWakeUp) {
  struct Turns {
    Mutex mu;
    CondVar cv;
    int turn = 0;
    bool stuck = false;
  };
  auto t = std::make_shared<Turns>();
  constexpr int kTurns = 20000;
  // A guard against hanging on a broken build, not a measure of speed.
  const auto end = std::chrono::steady_clock::now() + 60s;
  auto play = [t, end](int parity, bool brief) {
    for (int k = parity; k < kTurns; k += 2) {
      std::unique_lock l(t->mu);
      auto mine = [&] { return t->turn == k || t->stuck; };
      bool ok = true;
      if (brief) {
        while (!t->cv.wait_for(l, 1ms, mine))
          if (std::chrono::steady_clock::now() > end) {
            ok = false;
            break;
          }
      } else {
        ok = t->cv.wait_until(l, end, mine);
      }
      if (!ok || t->stuck) {
        t->stuck = true;
        t->cv.notify_all();
        return;
      }
      ++t->turn;
      t->cv.notify_all();
    }
  };
  std::thread other([&] { play(1, true); });
  play(0, false);
  other.join();
  EXPECT_FALSE(t->stuck) << "stuck at turn " << t->turn;
  EXPECT_EQ(t->turn, kTurns);
}

TEST(Sync, ATimedWaitWithoutNotifyRunsOut) {
  Mutex mu;
  CondVar cv;
  std::unique_lock l(mu);
  EXPECT_EQ(cv.wait_for(l, 20ms), std::cv_status::timeout);
  EXPECT_FALSE(cv.wait_for(l, 20ms, [] { return false; }));
  EXPECT_TRUE(l.owns_lock());
}

}  // namespace
}  // namespace tervan
