#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/detached.h"
#include "base/clock.h"
#include "base/event.h"
#include "base/sync.h"
#include "base/tasks.h"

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

// One task at a time, each started once the one before has run: the finished ones are
// joined as the next starts, not kept until the group ends.
TEST(Tasks, FinishedTasksAreJoinedAsTheNextStarts) {
  TaskGroup g;
  constexpr size_t kTasks = 1000;
  for (size_t i = 0; i < kTasks; ++i) {
    Event ran;
    g.Start([ran] { ran.Close(); });
    // A guard against hanging on a broken build, not a measure of speed.
    Timer limit = Clock::Real().After(30s);
    ASSERT_EQ(WaitAny({ran, limit.event()}), 0u) << "task " << i << " never ran";
  }
  // The last few may still be ending; a group that joins only at its end holds all.
  EXPECT_LT(g.Held(), kTasks / 10);
  g.JoinAll();
  EXPECT_EQ(g.Held(), 0u);
}

// Each task starts the next, as the controller's create task starts the loop: JoinAll
// returns only once the whole chain has run, and so does the group's end.
TEST(Tasks, JoinAllWaitsForTasksStartedMeanwhile) {
  constexpr int kChain = 50;
  for (bool byEnd : {false, true}) {
    std::atomic<int> ran = 0;
    std::function<void(int)> link;  // outlives the group, which joins the tasks using it
    {
      TaskGroup g;
      link = [&](int left) {
        // Slow enough that the join begins before the chain is over.
        std::this_thread::sleep_for(1ms);
        ++ran;
        if (left > 1) g.Start([&link, left] { link(left - 1); });
      };
      g.Start([&link] { link(kChain); });
      if (!byEnd) {
        g.JoinAll();
        EXPECT_EQ(ran, kChain);
        EXPECT_EQ(g.Held(), 0u);
      }
    }
    EXPECT_EQ(ran, kChain) << (byEnd ? "by the group's end" : "by JoinAll");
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
