/*
 * Checks error values, cancellable contexts and clocks. Errors must keep their identity through
 * wrapping and joining, whatever their text says. Contexts end by hand, through a parent or at a
 * deadline; the deadline cases run on a ManualClock that moves when the test calls Advance, so
 * they take no real time.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/context.h"
#include "base/error.h"

namespace tervan {
namespace {

const Error kSentinel = Error::New("download_failed");
const Error kOther = Error::New("download_failed");  // same text, different identity

TEST(Error, WrappingKeepsIdentityAndFormsText) {
  Error cause = Error::New("connection refused");
  Error v = Wrapv(kSentinel, cause);
  EXPECT_EQ(v.text(), "download_failed: connection refused");
  EXPECT_TRUE(v.Is(kSentinel));
  EXPECT_FALSE(v.Is(cause)) << "%v prints the cause without keeping it";
  EXPECT_FALSE(v.Is(kOther)) << "identity, never text";

  // Wrapw keeps the whole chain: w matches v itself and, through v, the sentinel. Wrapv above kept
  // its first argument alone.
  Error w = Wrapw("console non raggiungibile: ", v);
  EXPECT_EQ(w.text(), "console non raggiungibile: download_failed: connection refused");
  EXPECT_TRUE(w.Is(kSentinel));
  EXPECT_TRUE(w.Is(v));
}

TEST(Error, JoinListsMembersByLineAndKeepsEach) {
  Error a = Error::New("a"), b = Wrapv(kSentinel, "b");
  // The empty Error in the middle adds no line and no member: three arguments give two lines.
  Error j = Error::Join({a, Error{}, b});
  EXPECT_EQ(j.text(), "a\ndownload_failed: b");
  EXPECT_TRUE(j.Is(a));
  EXPECT_TRUE(j.Is(kSentinel));
  // A join of nothing but empty errors is itself empty and tests false.
  EXPECT_FALSE(Error::Join({Error{}, Error{}}));
  EXPECT_FALSE(Error{}.Is(kSentinel));
}

TEST(Error, PayloadIsFoundThroughWrapping) {
  struct Fields : ErrorPayload {
    int n = 7;
  };
  // The payload hangs on the inner error, so As has to walk down from outer to find it.
  Error inner = Error::Wrap("validation", {kSentinel}, std::make_shared<Fields>());
  Error outer = Wrapw("x: ", inner);
  ASSERT_NE(outer.As<Fields>(), nullptr);
  EXPECT_EQ(outer.As<Fields>()->n, 7);
  EXPECT_EQ(kSentinel.As<Fields>(), nullptr);
}

TEST(Context, CancelReachesChildrenButNotParents) {
  CancelableContext parent(Context::Background());
  CancelableContext child(parent.ctx());
  CancelableContext grandchild(child.ctx());
  child.Cancel();
  EXPECT_TRUE(grandchild.ctx().IsDone());
  EXPECT_TRUE(grandchild.ctx().Err().Is(ErrCanceled));
  EXPECT_FALSE(parent.ctx().IsDone());
  EXPECT_FALSE(parent.ctx().Err());
}

TEST(Context, DeadlineFollowsTheInjectedClock) {
  ManualClock clock;
  CancelableContext ctx(Context::Background(), 30s, clock);
  CancelableContext child(ctx.ctx());
  // One second short of the 30; the next Advance makes 29 + 1 = 30, and a deadline reached exactly
  // counts as passed.
  clock.Advance(29s);
  EXPECT_FALSE(ctx.ctx().IsDone());
  clock.Advance(1s);
  EXPECT_TRUE(ctx.ctx().Err().Is(ErrDeadlineExceeded));
  EXPECT_TRUE(child.ctx().Err().Is(ErrDeadlineExceeded)) << "a child reports its parent's reason";
  EXPECT_EQ(clock.Pending(), 0u);
}

TEST(Context, AlreadyCancelledParentGivesDoneChild) {
  CancelableContext parent(Context::Background());
  parent.Cancel();
  CancelableContext child(parent.ctx());
  EXPECT_TRUE(child.ctx().IsDone());

  // Nor does a child with a deadline arm a timer, even for a moment: a test waiting
  // for the next pending timer would take it for the one it expects and advance past it.
  struct CountingClock : ManualClock {
    // Counts calls of After instead of reading Pending, which would miss a timer armed and stopped
    // at once.
    mutable int armed = 0;
    Timer After(Duration d) const override {
      ++armed;
      return ManualClock::After(d);
    }
  } clock;
  CancelableContext timed(parent.ctx(), 2s, clock);
  EXPECT_TRUE(timed.ctx().IsDone());
  EXPECT_EQ(clock.armed, 0);
}

TEST(Context, SleepReturnsPromptlyOnCancelFromAnotherThread) {
  CancelableContext ctx(Context::Background());
  // The cancel may land before Sleep starts or while it waits; both must give ErrCanceled.
  std::thread t([&] { ctx.Cancel(); });
  Error err = Sleep(ctx, std::chrono::hours(1));  // would hang the test if not woken
  t.join();
  EXPECT_TRUE(err.Is(ErrCanceled));
}

TEST(Context, AfterDoneRunsOnceAndCanBeForgotten) {
  CancelableContext ctx(Context::Background());
  int ran = 0, forgotten = 0;
  ctx.ctx().AfterDone([&] { ++ran; });
  uint64_t t = ctx.ctx().AfterDone([&] { ++forgotten; });
  ctx.ctx().Forget(t);
  ctx.Cancel();
  ctx.Cancel();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(forgotten, 0);
}

TEST(ManualClock, TimersFireInOrderOnlyWhenDue) {
  ManualClock clock;
  // The stopped timer would be due first, at 1s, so the Advance of 2s would close it had Stop not
  // worked.
  Timer a = clock.After(5s), b = clock.After(2s), stopped = clock.After(1s);
  stopped.Stop();
  EXPECT_EQ(clock.Pending(), 2u);
  clock.Advance(2s);
  EXPECT_TRUE(b.event().Closed());
  EXPECT_FALSE(a.event().Closed());
  EXPECT_FALSE(stopped.event().Closed());
  // 2 + 3 = 5 seconds, exactly when a is due.
  clock.Advance(3s);
  EXPECT_TRUE(a.event().Closed());
  EXPECT_TRUE(clock.After(0s).event().Closed());
}

TEST(RealClock, TimerFires) {
  Timer t = Clock::Real().After(1ms);
  t.event().Wait();
  SUCCEED();
}

}  // namespace
}  // namespace tervan
