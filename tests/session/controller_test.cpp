/*
 * Drives a Controller with commands from idle, sending, waiting and live states and compares what
 * the journal recorded: the views shown, the reports sent and how often the Console and the engine
 * were called. Where the order of two threads matters, an Event gate holds one call while the test
 * awaits a journal entry proving that the call was reached; only then does it issue the competing
 * command. Time passes through f.clock, which the tests advance by hand. Endings that differ only
 * in their script and expected output are written as Road rows and played by Follow.
 */
#include <gtest/gtest.h>

#include <thread>

#include "api/errors.h"
#include "rustdesk/errors.h"
#include "session/scripted.h"

namespace tervan::session::testing {
namespace {

using CreateFn = std::function<Result<api::Created>(const Context&)>;

// Views are compared as whole JSON strings, so a test also notices a change in a field it doesn't
// name.
const std::string kSending = J(View{.Screen = "sending"});
const std::string kForm = J(View{.Screen = "form"});

std::string Refusal(std::string message) { return J(View{.Screen = "error", .Message = std::move(message)}); }

// A Console that never answers the create call.
Result<api::Created> NeverAnswers(const Context& ctx) {
  // Blocks until the context is cancelled or runs out and then returns that as the error, so the
  // call lasts as long as its caller lets it.
  ctx.Done().Wait();
  return Fail(ctx.Err());
}

// Opens a gate when a test leaves, also early: declared after the session and the
// threads, it runs first, so that nothing they join stays blocked on the gate.
struct OpensOnExit {
  // A copy of the test's Event; copies share their state, so closing this one also releases
  // waiters on the others. Tests that get to the end have closed the gate already, and a second
  // Close does no harm.
  Event gate;
  ~OpensOnExit() { gate.Close(); }
};

// A run that waits for a technician.
bool Waiting(Session& f) {
  // One pending answer gives the run two wait views, one once the request is created and one from
  // the first poll. That is why the lists below hold Wait() twice after kSending.
  f.api->Script({Answer(Pending())});
  return f.Open() && f.Idle();
}

// Holds the engine's teardown until the gate opens.
void HoldTeardown(Session& f, const Event& gate) {
  // The gate is captured by value, so the engine's function does not depend on the reference
  // passed in.
  f.engine->stop = [gate] {
    gate.Wait();
    return Error{};
  };
}

TEST(Controller, PollIntervalFromTheConsoleIsClamped) {
  struct Case {
    // Zero and negative intervals give the default of 5 s; others are held between 2 s and 30 s,
    // so 1 s becomes 2 s, 45 s becomes 30 s and 2500 ms passes unchanged.
    Duration given, used;
  } cases[] = {{0s, 5s}, {1s, 2s}, {2500ms, 2500ms}, {45s, 30s}, {-3s, 5s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.count());
    Session f(c.given);
    ASSERT_TRUE(Waiting(f));
    // Goes to one tick before the poll is due and then over it. With 1 s given, the timer must
    // still be pending at 2 s less a tick and be gone at 2 s.
    f.clock.Advance(c.used - Duration(1));
    EXPECT_EQ(f.clock.Pending(), 1u) << "polled too early";
    f.clock.Advance(Duration(1));
    EXPECT_EQ(f.clock.Pending(), 0u) << "not polled when due";
    f.ctl->Cancel();
  }
}

TEST(Controller, SubmitIsRefusedWithoutEffect) {
  struct Case {
    std::string name;
    std::function<void(Session&)> arrange;
    std::vector<std::string> views;
    // The busy count comes from the session's own Busy function. The case that replaces Busy
    // therefore expects 0 although the controller does ask it; in the unsupported case 0 means
    // that it was not asked.
    int creates, busy;
  } cases[] = {
      {"unsupported platform, before asking whether RustDesk runs",
       [](Session& f) { f.ctl->Supported = [] { return false; }; },
       {Refusal("unsupported_platform")},
       0,
       0},
      {"RustDesk already running",
       [](Session& f) { f.ctl->Busy = [] { return true; }; },
       {Refusal("rustdesk_already_running")},
       0,
       0},
      {"while sending",
       [](Session& f) {
         f.api->create = NeverAnswers;
         f.ctl->Submit(Form());
         // Waits until the create call is under way and held there, so that the next Submit meets
         // the sending state.
         ASSERT_TRUE(f.log.Await([](const Journal& j) { return j.creates == 1; }));
       },
       {kSending},
       1,
       1},
      {"while a run is active",
       [](Session& f) { ASSERT_TRUE(Waiting(f)); },
       {kSending, Wait(), Wait()},
       1,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session f;
    c.arrange(f);
    // For the last two cases this is the second Submit; the expected counts of 1 belong to the
    // first.
    f.ctl->Submit(Form());
    // Read without waiting, so a refusal has to be shown before Submit returns.
    Journal j = f.log.Get();
    EXPECT_EQ(j.views, c.views);
    EXPECT_EQ(j.creates, c.creates);
    EXPECT_EQ(j.busy, c.busy);
    EXPECT_TRUE(j.reports.empty());
  }
}

TEST(Controller, OverlappingSubmitsCreateOneRequest) {
  Event gate;
  Session f;
  f.ctl->Busy = [&f, gate] {
    bool first = false;
    // Only the counting happens inside Note. The wait comes after it, so that the journal stays
    // usable for the test's Await and for the second submission.
    f.log.Note([&](Journal& j) { first = ++j.busy == 1; });
    if (first) gate.Wait();  // holds the first submission between its busy test and "sending"
    return false;
  };
  std::jthread first([&] { f.ctl->Submit(Form()); });
  OpensOnExit opens{gate};
  ASSERT_TRUE(f.log.Await([](const Journal& j) { return j.busy == 1; }));
  // Arrives while the first submission is still inside Busy. It must return without asking Busy
  // itself, which the final count of 1 shows.
  f.ctl->Submit(Form());
  gate.Close();
  first.join();
  ASSERT_TRUE(f.log.Await([](const Journal& j) { return j.creates == 1; }));
  f.Close();

  Journal j = f.log.Get();
  EXPECT_EQ(j.creates, 1);
  EXPECT_EQ(j.busy, 1);
  EXPECT_EQ(j.createdFor, "pc-01") << "the request carries the controller's host";
}

TEST(Controller, FailedCreateShowsItsOutcomeAndTheNextSubmitIsAccepted) {
  auto validation = std::make_shared<api::ValidationError>();
  // The expected view names both fields, "contact" too although its list of messages is empty, and
  // carries none of the messages.
  validation->Fields = {{"name", {"troppo corto"}}, {"contact", {}}};
  const Error rejected = Error::Wrap("validation", {api::ErrValidation}, validation);

  struct Case {
    std::string name;
    CreateFn create;
    std::string view;
  } cases[] = {
      {"422 returns to the form with the rejected fields",
       [&](const Context&) -> Result<api::Created> { return Fail(rejected); },
       J(View{.Screen = "form", .Message = "invalid", .Fields = {"contact", "name"}})},
      {"401",
       [](const Context&) -> Result<api::Created> { return Fail(Wrapv(api::ErrUnauthorized, "http 401")); },
       Refusal("unauthorized")},
      {"503",
       [](const Context&) -> Result<api::Created> { return Fail(Wrapv(api::ErrQueueFull, "http 503")); },
       Refusal("queue_full")},
      {"no connection",
       [](const Context&) -> Result<api::Created> {
         return Fail(Error::New("console non raggiungibile: dns"));
       },
       Refusal("network")},
      {"a reply without token",
       [](const Context&) -> Result<api::Created> { return api::Created{.SessionID = "s-1", .Code = kCode}; },
       Refusal("server_error")},
      {"a fault in the Console client",
       [](const Context&) -> Result<api::Created> { throw std::runtime_error("scripted fault"); },
       Refusal("internal_error")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session f;
    f.api->create = c.create;
    f.ctl->Submit(Form());
    // Submit returns before the create call has ended, so the test waits for the second view, the
    // outcome that follows "sending".
    ASSERT_TRUE(f.log.Await([](const Journal& j) { return j.views.size() == 2; }));
    EXPECT_EQ(f.log.Get().views, (std::vector<std::string>{kSending, c.view}));

    // Drops the override, so that the same session can create a request again. The run that
    // follows shows that the failure left the controller usable, and its single "cancelled" report
    // shows that the failed create reported nothing.
    f.api->create = nullptr;
    ASSERT_TRUE(Waiting(f));
    f.ctl->Cancel();
    EXPECT_EQ(f.log.Get().reports, std::vector<std::string>{R("cancelled")});
  }
}

TEST(Controller, CancelWhileStartRunsMakesTheCommandsEndViewTheLast) {
  Session f;
  // Start can fail only once its context has ended, as Cancel makes it do here. That late download
  // error must not add an error view or a "failed" report to the cancelled ending. One teardown is
  // expected even though Start gave no ID.
  f.engine->start = [](const Context& ctx) -> Result<std::string> {
    ctx.Done().Wait();  // fetching RustDesk
    return Fail(Wrapv(rustdesk::ErrDownloadFailed, ctx.Err()));
  };
  f.api->Script({Answer(Ordered("Anna"))});
  ASSERT_TRUE(f.Open());
  ASSERT_TRUE(f.log.Await([](const Journal& j) { return j.starts == 1; }));
  f.ctl->Cancel();
  f.Close();

  Journal j = f.log.Get();
  EXPECT_EQ(j.views,
            (std::vector<std::string>{kSending, Wait(), Connecting(), BeforeLive("end", "cancelled")}));
  EXPECT_EQ(j.reports, std::vector<std::string>{R("cancelled")});
  EXPECT_EQ(j.stops, 1);
}

TEST(Controller, CancelWhileSendingChangesNothing) {
  Event gate;
  Session f;
  OpensOnExit opens{gate};
  f.api->create = [gate](const Context&) -> Result<api::Created> {
    gate.Wait();
    return api::Created{.SessionID = "s-1", .Token = "t-1", .Code = kCode};
  };
  f.api->Script({Answer(Pending())});
  f.ctl->Submit(Form());
  ASSERT_TRUE(f.log.Await([](const Journal& j) { return j.creates == 1; }));
  // Both commands come while the create call is held. Neither may abort it or be remembered: once
  // the gate opens, the run is polled and waits as usual, with nothing reported.
  f.ctl->Cancel();
  f.ctl->Stop();
  gate.Close();
  ASSERT_TRUE(f.log.Await([](const Journal& j) { return j.gets == 1; }));
  ASSERT_TRUE(f.Idle());
  Journal j = f.log.Get();
  EXPECT_EQ(j.views, (std::vector<std::string>{kSending, Wait(), Wait()}));
  EXPECT_TRUE(j.reports.empty());
  // The checks are done; this only ends the run that is still waiting.
  f.ctl->Cancel();
}

TEST(Controller, SimultaneousEndsReportAndShowOnce) {
  struct Case {
    std::string name;
    std::function<void(Controller&)> command;
    // The command decides the reason in the view, but the report is "cancelled" for both.
    std::string view;
  } cases[] = {
      {"two Cancel", [](Controller& c) { c.Cancel(); }, BeforeLive("end", "cancelled")},
      {"two Shutdown", [](Controller& c) { c.Shutdown(20s); }, BeforeLive("end", "closed_by_you")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Event gate;
    Session f;
    HoldTeardown(f, gate);
    ASSERT_TRUE(Waiting(f));
    std::jthread a([&] { c.command(*f.ctl); });
    std::jthread b([&] { c.command(*f.ctl); });
    OpensOnExit opens{gate};
    // Shows that one caller is inside the teardown, where the gate keeps it while the other one
    // arrives.
    ASSERT_TRUE(f.log.Await([](const Journal& j) { return j.stopEntered; }));
    // Lets the second caller reach the end too; the checks hold whichever way it goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate.Close();
    a.join();
    b.join();
    f.Close();

    Journal j = f.log.Get();
    EXPECT_EQ(j.views, (std::vector<std::string>{kSending, Wait(), Wait(), c.view}));
    EXPECT_EQ(j.reports, std::vector<std::string>{R("cancelled")});
    // A single teardown, report and end view for both callers: the later one must not run the
    // ending again.
    EXPECT_EQ(j.stops, 1);
  }
}

TEST(Controller, ShutdownReturnsAtItsLimitWhileTheTeardownGoesOn) {
  Event gate;
  Session f;
  HoldTeardown(f, gate);
  ASSERT_TRUE(Waiting(f));

  std::jthread shutdown([&] {
    f.ctl->Shutdown(20s);
    f.log.Note([](Journal& j) { j.marks.push_back("returned"); });
  });
  OpensOnExit opens{gate};
  ASSERT_TRUE(f.log.Await([](const Journal& j) { return j.stopEntered; }));
  // Exactly the limit given to Shutdown. The gate is still closed, so the "returned" mark can only
  // come from the limit and not from a finished teardown.
  f.clock.Advance(20s);
  ASSERT_TRUE(f.log.Await([](const Journal& j) { return !j.marks.empty(); }));
  EXPECT_EQ(f.log.Get().views.back(), Wait()) << "the end is still under way";

  gate.Close();
  // Shutdown gave up waiting, not the teardown: the end view and the report must still come after
  // it has returned.
  ASSERT_TRUE(f.AwaitEnd());
  shutdown.join();
  f.Close();
  Journal j = f.log.Get();
  EXPECT_EQ(j.views.back(), BeforeLive("end", "closed_by_you"));
  EXPECT_EQ(j.reports, std::vector<std::string>{R("cancelled")});
}

TEST(Controller, ShutdownWithoutRunReturnsAtOnce) {
  Session f;
  f.ctl->Shutdown(20s);
  // The shutdown is remembered even though there was no run to end, so this Submit must not reach
  // the Console.
  f.ctl->Submit(Form());
  f.Close();
  EXPECT_EQ(f.log.Get().creates, 0) << "no new request after shutdown";
}

TEST(Controller, RequestCreatedDuringShutdownIsEndedAtOnce) {
  Event gate;
  Session f;
  f.api->create = [gate](const Context&) -> Result<api::Created> {
    gate.Wait();
    return api::Created{.SessionID = "s-1", .Token = "t-1", .Code = kCode};
  };
  f.ctl->Submit(Form());
  ASSERT_TRUE(f.log.Await([](const Journal& j) { return j.creates == 1; }));
  std::jthread shutdown([&] { f.ctl->Shutdown(20s); });
  OpensOnExit opens{gate};
  // Shutdown arms its limit first; only then may the create call return.
  ASSERT_TRUE(f.clock.AwaitPending(2));  // the create call's own limit and Shutdown's
  gate.Close();
  shutdown.join();
  f.Close();

  Journal j = f.log.Get();
  // The view goes from sending straight to the end, without a wait view, and no poll is made. The
  // request does exist at the Console by now, so it is still reported as cancelled, and the engine
  // is torn down once.
  EXPECT_EQ(j.views, (std::vector<std::string>{kSending, BeforeLive("end", "closed_by_you")}));
  EXPECT_EQ(j.reports, std::vector<std::string>{R("cancelled")});
  EXPECT_EQ(j.gets, 0);
  EXPECT_EQ(j.stops, 1);
}

TEST(Controller, FailedTeardownTurnsAnyEndingIntoTeardownIncomplete) {
  const auto incomplete = [](Session& f) {
    f.engine->stop = [] {
      return Wrapv(rustdesk::ErrTeardownIncomplete, "1 processi RustDesk non terminabili");
    };
  };
  // The views of a Road begin with the one from its first poll; "sending" and the first wait view
  // are not listed. The last two arguments of AfterLive are when the run went live and when it
  // ended: an ending brought by the second poll falls at 5 s, one by Stop right after going live
  // at 0 s.
  const Road roads[] = {
      {.name = "Cancel while waiting",
       .polls = {Answer(Pending())},
       .views = {Wait(), BeforeLive("error", "teardown_incomplete")},
       .reports = {R("failed", "", "teardown_incomplete")},
       .then = [](Session& f) { f.ctl->Cancel(); },
       .setup = incomplete},
      {.name = "Stop while live",
       .polls = {Answer(Ordered("Anna"))},
       .views = {Connecting(), Live(0s), AfterLive("error", "teardown_incomplete", 0s, 0s)},
       .reports = {R("started", "RD1"), R("failed", "RD1", "teardown_incomplete")},
       .then = [](Session& f) { f.ctl->Stop(); },
       .setup = incomplete},
      {.name = "the Console closes before live, which alone reports nothing",
       .polls = {Answer(Final("closed"))},
       .views = {BeforeLive("error", "teardown_incomplete")},
       .reports = {R("failed", "", "teardown_incomplete")},
       .setup = incomplete},
      {.name = "401 while live",
       .polls = {Answer(Ordered("Anna")), Unauthorized()},
       .views = {Connecting(), Live(0s), AfterLive("error", "teardown_incomplete", 0s, 5s)},
       .reports = {R("started", "RD1"), R("failed", "RD1", "teardown_incomplete")},
       .setup = incomplete},
      {.name = "a teardown that faults",
       .polls = {Answer(Ordered("Anna")), Answer(Final("expired"))},
       .views = {Connecting(), Live(0s), AfterLive("error", "teardown_incomplete", 0s, 5s)},
       .reports = {R("started", "RD1"), R("failed", "RD1", "teardown_incomplete")},
       .setup =
           [](Session& f) {
             // A teardown that throws must end like one that returns ErrTeardownIncomplete, with
             // the same view and report, instead of letting the exception out.
             f.engine->stop = []() -> Error { throw std::runtime_error("scripted fault"); };
           }},
  };
  for (const auto& r : roads) Follow(r);
}

TEST(Controller, RetryShowsTheFormOnlyWithoutRun) {
  Session f;
  f.ctl->Retry();  // idle
  ASSERT_TRUE(Waiting(f));
  f.ctl->Retry();  // active: nothing
  f.ctl->Cancel();
  f.ctl->Retry();  // after the end view
  f.Close();
  // Three calls of Retry give two form views; the call made during the run must leave no trace
  // between the second wait view and the end.
  EXPECT_EQ(f.log.Get().views, (std::vector<std::string>{kForm, kSending, Wait(), Wait(),
                                                         BeforeLive("end", "cancelled"), kForm}));
}

TEST(Controller, RenderMayIssueCommandsAndViewsKeepTheirOrder) {
  // A user interface that goes back to the form as soon as it sees the end.
  Session f;
  f.ctl->Render = [&f](const View& v) {
    // This Render replaces the one that fills the journal, so it has to record the view itself. It
    // does so before calling Retry, which puts the end view ahead of the form view that Retry
    // causes.
    f.log.Note([&](Journal& j) { j.views.push_back(ToJSON(v)); });
    if (v.Screen == "end") f.ctl->Retry();
  };
  ASSERT_TRUE(Waiting(f));
  f.ctl->Cancel();
  // Checked as soon as Cancel returns: the Retry issued from inside Render has already taken
  // effect and was not overwritten by the end view.
  EXPECT_EQ(f.ctl->Current().Screen, "form");
  f.Close();
  EXPECT_EQ(f.log.Get().views,
            (std::vector<std::string>{kSending, Wait(), Wait(), BeforeLive("end", "cancelled"), kForm}));
}

}  // namespace
}  // namespace tervan::session::testing
