/*
 * Drives the session loop through scripted Console polls, a fake engine and a manual clock, then
 * compares the views shown and the reports sent with exact expected lists. Most tests are tables
 * of roads handed to Follow, one run per entry; a second Follow, for wall clock steps, is defined
 * here. The last two tests work the Session by hand because they depend on the moment at which
 * something happens. Polls come every 5 s unless a road sets its own interval, and the times in
 * the expected views follow from that.
 */
#include <gtest/gtest.h>

#include "rustdesk/errors.h"
#include "session/scripted.h"

namespace tervan::session::testing {
namespace {

// Cancel and Stop differ in the code shown, cancelled against stopped_by_you, but send the same
// report: cancelled before going live, stopped after it.
const auto kCancel = [](Session& f) { f.ctl->Cancel(); };
const auto kStop = [](Session& f) { f.ctl->Stop(); };

std::vector<Poll> Times(int n, const Poll& p) { return std::vector<Poll>(n, p); }

// Joins runs of polls in order, so that long streaks can be written as Times(n, poll).
std::vector<Poll> Cat(std::initializer_list<std::vector<Poll>> parts) {
  std::vector<Poll> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Until the session is live, a Console that ends the request gets no report back, since it knows
// already. Ends decided on this side, by the user, a failed start or a fault, are reported.
TEST(Loop, BeforeGoingLive) {
  // The streak of 8 failed polls is longer than the 6 that end a live session, which shows that
  // the limit does not apply while waiting. The views list one offline view per streak, not one
  // per failed poll.
  const Road roads[] = {
      {.name = "pending keeps waiting with the Console's office hours",
       .polls = {Answer(Pending(false)), Answer(Pending(true))},
       .views = {Wait(false), Wait(true), BeforeLive("end", "cancelled")},
       .reports = {R("cancelled")},
       .then = kCancel},
      {.name = "active without an order shows connecting, offline once a poll fails",
       .polls = {Answer(Active("Anna")), Refused(), Answer(Active("Anna"))},
       .views = {Connecting(), Connecting("Anna", true), Connecting(), BeforeLive("end", "cancelled")},
       .reports = {R("cancelled")},
       .then = kCancel},
      {.name = "failed polls never end a waiting run; offline shown once per streak",
       .polls = Cat({Times(8, Refused()), {Answer(Pending())}, Times(2, Refused())}),
       .views = {Wait(true, true), Wait(), Wait(true, true), BeforeLive("end", "stopped_by_you")},
       .reports = {R("cancelled")},
       .then = kStop},
      {.name = "closed before live: none, nothing reported",
       .polls = {Answer(Pending()), Answer(Final("closed"))},
       .views = {Wait(), J(View{.Screen = "none", .Code = kCode})}},
      {.name = "expired before live: none, nothing reported",
       .polls = {Answer(Final("expired"))},
       .views = {J(View{.Screen = "none", .Code = kCode})}},
      {.name = "any other final status before live: failed, nothing reported",
       .polls = {Answer(Active("Anna")), Answer(Final("cancelled"))},
       .views = {Connecting(), BeforeLive("error", "failed")}},
      {.name = "an invalid start order fails the run",
       .polls = {Answer(Ordered("Anna", std::nullopt, "relay .quillo.it"))},
       .views = {Connecting(), BeforeLive("error", "invalid_start")},
       .reports = {R("failed", "", "invalid_start")}},
      {.name = "a failed Start fails the run with its code",
       .polls = {Answer(Ordered("Anna"))},
       .views = {Connecting(), BeforeLive("error", "relay_unreachable")},
       .reports = {R("failed", "", "relay_unreachable")},
       .setup =
           [](Session& f) {
             // Start fails here without moving the clock; the 90 s are only text in the message.
             f.engine->start = [](const Context&) -> Result<std::string> {
               return Fail(Wrapv(rustdesk::ErrRelayUnreachable, "nessuna conferma in 90 s"));
             };
           }},
      {.name = "401: error, nothing reported",
       .polls = {Answer(Pending()), Unauthorized()},
       .views = {Wait(), BeforeLive("error", "unauthorized")}},
      {.name = "a fault in the loop fails the run as internal_error",
       .polls = {Answer(Pending()), Throws()},
       .views = {Wait(), BeforeLive("error", "internal_error")},
       .reports = {R("failed", "", "internal_error")}},
  };
  for (const auto& r : roads) Follow(r);
}

// Once live, each run reports started with the RustDesk ID, and every later report carries that ID
// too. A 401 is the exception at the end: the run stops with an error view and sends nothing more.
TEST(Loop, LiveSession) {
  // The end times count polls: the order comes at 0 s, so a close seen by the second poll shows 5
  // s and by the third 10 s. An expiry announced by the Console is reported as plain stopped,
  // while one found by the local timer adds local_expiry.
  const Road roads[] = {
      {.name = "goes live, reports started; Stop reports stopped with the ID",
       .polls = {Answer(Ordered("Anna"))},
       .views = {Connecting(), Live(0s), AfterLive("end", "stopped_by_you", 0s, 3s)},
       .reports = {R("started", "RD1"), R("stopped", "RD1")},
       .then =
           [](Session& f) {
             // Less than the 5 s poll interval, so no second poll falls due before the stop.
             f.clock.Advance(3s);
             f.ctl->Stop();
           }},
      {.name = "Cancel while live also reports stopped",
       .polls = {Answer(Ordered("Anna"))},
       .views = {Connecting(), Live(0s), AfterLive("end", "cancelled", 0s, 0s)},
       .reports = {R("started", "RD1"), R("stopped", "RD1")},
       .then = kCancel},
      {.name = "the Console expires it",
       .polls = {Answer(Ordered("Anna")), Answer(Final("expired"))},
       .views = {Connecting(), Live(0s), AfterLive("end", "expired", 0s, 5s)},
       .reports = {R("started", "RD1"), R("stopped", "RD1")}},
      {.name = "the Console closes it",
       .polls = {Answer(Ordered("Anna")), Answer(Active("Anna")), Answer(Final("closed"))},
       .views = {Connecting(), Live(0s), Live(0s), AfterLive("end", "technician_closed", 0s, 10s)},
       .reports = {R("started", "RD1"), R("stopped", "RD1")}},
      {.name = "pending after live is a close by the technician",
       .polls = {Answer(Ordered("Anna")), Answer(Pending())},
       .views = {Connecting(), Live(0s), AfterLive("end", "technician_closed", 0s, 5s)},
       .reports = {R("started", "RD1"), R("stopped", "RD1")}},
      {.name = "the technician's name is kept when it comes back empty",
       .polls = {Answer(Active("Anna")), Answer(Ordered("")), Answer(Active(""))},
       .views = {Connecting(), Connecting(), Live(5s), Live(5s), AfterLive("end", "stopped_by_you", 5s, 10s)},
       .reports = {R("started", "RD1"), R("stopped", "RD1")},
       .then = kStop},
      {.name = "401 while live: error, nothing reported",
       .polls = {Answer(Ordered("Anna")), Unauthorized()},
       .views = {Connecting(), Live(0s), BeforeLive("error", "unauthorized")},
       .reports = {R("started", "RD1")}},
      {.name = "RustDesk exits while live",
       .polls = {Answer(Ordered("Anna"))},
       .views = {Connecting(), Live(0s), BeforeLive("error", "rustdesk_exited")},
       .reports = {R("started", "RD1"), R("failed", "RD1", "rustdesk_exited")},
       .then = [](Session& f) { f.engine->exited.Close(); }},
      {.name = "a fault while live reports the ID",
       .polls = {Answer(Ordered("Anna")), Throws()},
       .views = {Connecting(), Live(0s), BeforeLive("error", "internal_error")},
       .reports = {R("started", "RD1"), R("failed", "RD1", "internal_error")}},
      {.name = "local expiry at the Console's time, in the Console's zone",
       .polls = {Answer(Ordered("Anna", ZonedTime{kT0 + 3s, 2 * 3600}))},
       .views = {Connecting(), Live(0s, "2026-01-01T02:00:03+02:00"), AfterLive("end", "expired", 0s, 3s)},
       .reports = {R("started", "RD1"), R("stopped", "RD1", "local_expiry")},
       .then = [](Session& f) { f.clock.Advance(3s); }},
      {.name = "a refused started report is tried again after later successful polls only",
       .polls = {Answer(Ordered("Anna")), Refused(), Answer(Active("Anna")), Answer(Active("Anna"))},
       .views = {Connecting(), Live(0s), Live(0s, "", true), Live(0s), Live(0s),
                 AfterLive("end", "stopped_by_you", 0s, 15s)},
       .reports = {R("started", "RD1"), R("started", "RD1"), R("stopped", "RD1")},
       .then = kStop,
       .setup =
           [](Session& f) {
             // Held by a shared pointer because the callback outlives this setup function, and
             // copies of the callback must see the same flag.
             auto refused = std::make_shared<bool>(false);
             f.api->send = [refused](const Context&, const api::Report&) -> Error {
               // exchange returns the old value: the first report finds false and is refused, the
               // later ones find true and pass. The retry does not follow the failed poll at 5 s
               // but the good one at 10 s, and the poll at 15 s sends nothing more.
               if (std::exchange(*refused, true)) return {};
               return Error::New("console non raggiungibile: reset");
             };
           }},
  };
  for (const auto& r : roads) Follow(r);
}

// Two limits end a live session: six failed polls in a row, or a failed poll after too long a
// silence. The silence allowed is the larger of 30 s and three poll intervals, counted from the
// last good poll.
TEST(Loop, ConsoleUnreachableWhileLive) {
  // With 5 s polls and 20 s hangs, the first failure comes at 5 + 20 = 25 s, under the 30 s limit,
  // and the second at 30 + 20 = 50 s, past it. With 15 s polls the limit is 45 s: the first
  // failure at 35 s is still allowed, and the next poll at 50 s ends the session. Six quick
  // failures at 2 s intervals end it at 12 s, long before the silence would.
  const Road roads[] = {
      {.name = "the 6th failed poll in a row ends it",
       .polls = Cat({{Answer(Ordered("Anna"))}, Times(6, Refused())}),
       .views = {Connecting(), Live(0s), Live(0s, "", true),
                 AfterLive("error", "console_unreachable", 0s, 12s)},
       .reports = {R("started", "RD1"), R("stopped", "RD1", "console_unreachable")},
       .poll = 2s},
      {.name = "a successful poll clears the offline flag and the count",
       .polls = Cat(
           {{Answer(Ordered("Anna"))}, Times(5, Refused()), {Answer(Active("Anna"))}, Times(5, Refused())}),
       .views = {Connecting(), Live(0s), Live(0s, "", true), Live(0s), Live(0s, "", true),
                 AfterLive("end", "stopped_by_you", 0s, 22s)},
       .reports = {R("started", "RD1"), R("stopped", "RD1")},
       .then = kStop,
       .poll = 2s},
      {.name = "polls that hang end it at the second failure, past the silence",
       .polls = {Answer(Ordered("Anna")), SlowRefused(20s), SlowRefused(20s)},
       .views = {Connecting(), Live(0s), Live(0s, "", true),
                 AfterLive("error", "console_unreachable", 0s, 50s)},
       .reports = {R("started", "RD1"), R("stopped", "RD1", "console_unreachable")}},
      {.name = "with 15 s polls the silence is three intervals, not 30 s",
       .polls = {Answer(Ordered("Anna")), SlowRefused(20s), Refused()},
       .views = {Connecting(), Live(0s), Live(0s, "", true),
                 AfterLive("error", "console_unreachable", 0s, 50s)},
       .reports = {R("started", "RD1"), R("stopped", "RD1", "console_unreachable")},
       .poll = 15s},
      {.name = "the silence counts from the poll before a long RustDesk start",
       .polls = {Answer(Ordered("Anna")), Refused()},
       .views = {Connecting(), Live(60s), AfterLive("error", "console_unreachable", 60s, 65s)},
       .reports = {R("started", "RD1"), R("stopped", "RD1", "console_unreachable")},
       .setup =
           [](Session& f) {
             f.engine->start = [&f](const Context&) -> Result<std::string> {
               // Start itself uses up 60 s, so the session goes live at 60 s and the next poll
               // fails at 65 s. Counted from the poll at 0 s that is over the limit, so one
               // failure is enough and no offline view comes first.
               f.clock.Advance(60s);
               return "RD1";
             };
           }},
  };
  for (const auto& r : roads) Follow(r);
}

// A Console time in the future is used but cut to two hours after going live; a past or absent one
// is replaced by one hour after going live.
TEST(Loop, ExpiryIsTheConsolesFutureTimeWithinTwoHoursOfGoingLive) {
  struct Case {
    std::string name;
    // The number is the zone offset in seconds: kT0 is midnight UTC, so 30 minutes ahead with 3600
    // shows as 01:30:00+01:00.
    std::optional<ZonedTime> console;
    // How far the clock moves inside Start. With 10 minutes the cap falls at 2 h 10 min, which
    // tells going live apart from the arrival of the order.
    Duration startTakes;
    std::string expires;
  } cases[] = {
      {"30 minutes ahead, kept in the Console's zone", ZonedTime{kT0 + 30min, 3600}, 0s,
       "2026-01-01T01:30:00+01:00"},
      {"3 hours ahead is cut to 2 hours", ZonedTime{kT0 + 3h, 0}, 0s, At(2h)},
      {"the 2 hours count from going live", ZonedTime{kT0 + 3h, 0}, 10min, At(2h + 10min)},
      {"in the past gives 1 hour", ZonedTime{kT0 - 1min, 0}, 0s, At(1h)},
      {"none gives 1 hour", std::nullopt, 0s, At(1h)},
      {"year 9999 is cut to 2 hours", *ParseRFC3339("9999-12-31T23:59:59Z"), 0s, At(2h)},
      {"year 0001 gives 1 hour", *ParseRFC3339("0001-01-01T00:00:00Z"), 0s, At(1h)},
  };
  for (const auto& c : cases) {
    Follow({.name = c.name,
            .polls = {Answer(Ordered("Anna", c.console))},
            .views = {Connecting(), Live(c.startTakes, c.expires),
                      AfterLive("end", "stopped_by_you", c.startTakes, c.startTakes)},
            .reports = {R("started", "RD1"), R("stopped", "RD1")},
            .then = kStop,
            .setup = [d = c.startTakes](Session& f) {
              f.engine->start = [&f, d](const Context&) -> Result<std::string> {
                f.clock.Advance(d);
                return "RD1";
              };
            }});
  }
}

// After the first poll the wall clock steps alone (a time correction, a suspend);
// then `after` passes on the steady clock and fires whatever is due by then.
struct WallStep {
  std::string name;
  std::vector<Poll> polls;
  // Moves only the wall clock; a negative value sets it back.
  Duration step;
  // 5 s reaches the next poll; a shorter time reaches only a timer that is due earlier.
  Duration after;
  bool endsByItself;  // otherwise the user stops it once the loop is back at its wait
  std::vector<std::string> views;  // after "sending" and the first "wait"
  std::vector<std::string> reports;
  // Polls that reached the Console. A value of 1 for a run that ends by itself proves that it
  // ended without asking again.
  int gets;
};

// Runs one case and checks views, reports, polls and engine stops together. The expected views
// leave out the first two, which are the same in every case.
void Follow(const WallStep& c) {
  SCOPED_TRACE(c.name);
  Session f;
  f.api->Script(c.polls);
  ASSERT_TRUE(f.Open());
  // The loop must be back at its wait before a clock moves, or the step could fall in the middle
  // of the first poll.
  ASSERT_TRUE(f.Idle());
  f.clock.StepWall(c.step);
  // Steady time moves after the step, so whatever fires now already sees the changed wall clock.
  f.clock.Advance(c.after);
  if (!c.endsByItself) {
    // Waiting for the poll count and then for idle makes sure that the last poll has been handled
    // and shown before the stop arrives.
    ASSERT_TRUE(f.log.Await([&](const Journal& j) { return j.gets == c.gets; }));
    ASSERT_TRUE(f.Idle());
    f.ctl->Stop();
  }
  ASSERT_TRUE(f.AwaitEnd());
  f.Close();

  Journal j = f.log.Get();
  std::vector<std::string> views = {J(View{.Screen = "sending"}), Wait()};
  views.insert(views.end(), c.views.begin(), c.views.end());
  EXPECT_EQ(j.views, views);
  EXPECT_EQ(j.reports, c.reports);
  EXPECT_EQ(j.gets, c.gets);
  // The engine is stopped exactly once per run, also in the cases that never went live.
  EXPECT_EQ(j.stops, 1);
}

// The end shown to the user is guarded by two clocks. A timer on the steady clock fires at the
// expiry, and each poll first checks the wall clock against the shown end.
TEST(Loop, TheShownEndHoldsWhenTheWallClockSteps) {
  // No expiry from the Console means one hour. A step of 3 h passes that, so the poll due 5 s
  // later ends the run; 30 min does not, and the run goes on. Set back by 3 h, the steady timer
  // still fires after 3 s, and the end view shows the wall time, 3 s minus 3 h. Before going live
  // there is no end to pass, so the same 3 h step changes nothing.
  const WallStep cases[] = {
      {"3 h ahead while live: the next poll ends it as expired, without asking the Console",
       {Answer(Ordered("Anna"))}, 3h, 5s, true,
       {Connecting(), Live(0s), AfterLive("end", "expired", 0s, 3h + 5s)},
       {R("started", "RD1"), R("stopped", "RD1", "local_expiry")}, 1},
      {"30 min ahead while live, short of the shown end: it stays live",
       {Answer(Ordered("Anna")), Answer(Active("Anna"))}, 30min, 5s, false,
       {Connecting(), Live(0s), Live(0s), AfterLive("end", "stopped_by_you", 0s, 30min + 5s)},
       {R("started", "RD1"), R("stopped", "RD1")}, 2},
      {"3 h back while live: the steady timer still ends it at its expiry",
       {Answer(Ordered("Anna", ZonedTime{kT0 + 3s, 2 * 3600}))}, -3h, 3s, true,
       {Connecting(), Live(0s, "2026-01-01T02:00:03+02:00"), AfterLive("end", "expired", 0s, 3s - 3h)},
       {R("started", "RD1"), R("stopped", "RD1", "local_expiry")}, 1},
      {"3 h ahead while waiting for a technician ends nothing",
       {Answer(Pending()), Answer(Pending())}, 3h, 5s, false,
       {Wait(), Wait(), BeforeLive("end", "stopped_by_you")},
       {R("cancelled")}, 2},
      {"3 h ahead while connecting ends nothing",
       {Answer(Active("Anna")), Answer(Active("Anna"))}, 3h, 5s, false,
       {Connecting(), Connecting(), BeforeLive("end", "stopped_by_you")},
       {R("cancelled")}, 2},
  };
  for (const auto& c : cases) Follow(c);
}

// An engine exit before going live wakes the loop for one extra poll and does not fail the run,
// unlike an exit while live.
TEST(Loop, FirstPollIsImmediateAndAnExitBeforeLiveOnlyPollsAtOnce) {
  Session f;
  f.api->Script(Times(3, Answer(Pending())));
  ASSERT_TRUE(f.Open());  // no time has passed
  ASSERT_TRUE(f.Idle());

  f.engine->exited.Close();
  // The clock has not moved, so the second poll can only come from the exit signal.
  ASSERT_TRUE(f.log.Await([](const Journal& j) { return j.gets == 2; }));
  ASSERT_TRUE(f.Idle());
  // A closed event stays signalled; a loop that kept waiting on it would poll without pause and
  // use up the script.
  EXPECT_EQ(f.log.Get().gets, 2) << "the exit signal is not waited for again";

  // The ordinary interval still works after the early poll and brings the third and last scripted
  // answer.
  ASSERT_TRUE(f.Next(5s));
  ASSERT_TRUE(f.Idle());
  f.ctl->Cancel();
  f.Close();
  Journal j = f.log.Get();
  EXPECT_EQ(j.gets, 3);
  EXPECT_EQ(j.reports, std::vector<std::string>{R("cancelled")});
}

// Stop runs on the test's thread while the loop is inside the started report, so both may want to
// show a view. The end view has to be the last one.
TEST(Loop, NoViewOfARunReachesTheUserAfterItsEndView) {
  // The loop is held in the started report while Stop ends the run; the live view
  // it shows afterwards must not land on top of the end view.
  Event release;
  Session f;
  // Opens the gate on every way out. A failed ASSERT returns early, and without this the loop
  // would stay blocked in the report. It is declared after the session so that it is destroyed
  // first.
  struct Release {
    Event e;
    ~Release() { e.Close(); }
  } onExit{release};
  f.api->send = [&](const Context&, const api::Report& r) -> Error {
    // Only the started report is held back; the stopped report that Stop leads to has to pass
    // while the loop is still blocked.
    if (r.Status == "started") release.Wait();
    return {};
  };
  f.api->Script({Answer(Ordered("Anna"))});
  ASSERT_TRUE(f.Open());
  // Stop must not come earlier, or the run could end before the loop is inside the report.
  ASSERT_TRUE(f.log.Await([](const Journal& j) { return j.sendEntered; }));
  f.ctl->Stop();
  // Lets the loop go on to its live view only after the end view is in place; Close on the session
  // then lets the run finish before the journal is read.
  release.Close();
  f.Close();

  Journal j = f.log.Get();
  EXPECT_EQ(j.views.back(), AfterLive("end", "stopped_by_you", 0s, 0s));
  // A fifth view would be the late live one, so the count shows that it was dropped and not merely
  // placed before the end.
  EXPECT_EQ(j.views.size(), 4u) << "sending, wait, connecting, end";
}

}  // namespace
}  // namespace tervan::session::testing
