// The window host against a fake web-view: the nonce, the eight bridge functions, the
// render hook's ordering and escaping, and what undecodable calls, calls from another
// document and faults do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "app/page_embed.h"
#include "app/ui.h"
#include "app/ui_fake.h"
#include "base/json.h"
#include "base/sync.h"
#include "session/view.h"
#include "sys/program/stdio.h"

namespace tervan::app {
namespace {

using testing::FakeView;
using testing::PageRecord;

// As an array its size includes the terminating NUL, so the length of the text is sizeof
// kPlaceholder - 1.
constexpr char kPlaceholder[] = "__TERVAN_NONCE__";

// A Console that accepts every request and then keeps it pending until the run ends.
struct Console : session::API {
  // Guards creates and reports, which the controller's threads fill while a test reads them. Tests
  // lock it themselves for direct access.
  Mutex mu;
  CondVar cv;
  std::vector<api::Request> creates;
  std::vector<std::string> reports;
  bool echo = false;  // write each report to standard error (seen by death tests)

  Result<api::Created> Create(const Context&, const api::Request& req) override {
    std::lock_guard l(mu);
    creates.push_back(req);
    cv.notify_all();
    return api::Created{.SessionID = "s1", .Token = "tok", .Code = "K7Q2", .PollEvery = 2s};
  }
  Result<api::Status> Get(const Context& ctx, const std::string&, const std::string&) override {
    // Waits without holding mu, so Create and Send can still get through while a poll is pending.
    ctx.Done().Wait();
    return Fail(ctx.Err());
  }
  Error Send(const Context&, const std::string&, const std::string&, const api::Report& r) override {
    // The death test runs in a child process whose memory its parent cannot read, so standard
    // error is how a report becomes visible there.
    if (echo) sys::WriteStderr("report " + r.Status + "\n");
    std::lock_guard l(mu);
    reports.push_back(r.Status);
    cv.notify_all();
    return {};
  }
  template <class P>
  bool Await(P pred) {
    // The predicate runs with mu held: it can read the vectors directly and must not lock mu
    // again.
    std::unique_lock l(mu);
    return cv.wait_for(l, std::chrono::seconds(60), pred);
  }
};

// RustDesk that never gets as far as starting.
struct IdleEngine : session::Engine {
  Event exited;
  Event Exited() override { return exited; }
  Error Prepare(const Context&) override { return {}; }
  Result<std::string> Start(const Context& ctx, const rustdesk::Order&) override {
    ctx.Done().Wait();
    return Fail(ctx.Err());
  }
  Error Stop() override { return {}; }
};

// Quotes a value as a JSON string for use in a call's argument array.
std::string Q(std::string_view s) { return json::Quote(s); }

// Open starts the window and reads the nonce out of the loaded page; the calls pass that nonce
// back, and Close ends the loop and joins the thread. A test may open again after closing, which
// replaces rec, view and nonce.
class Bridge : public ::testing::Test {
 protected:
  Bridge() {
    c.API = console;
    c.NewEngine = [] { return std::make_unique<IdleEngine>(); };
  }
  ~Bridge() override {
    // Reached with the thread still running when a test stopped early at an assertion. Destroying
    // a joinable thread would terminate the whole test process.
    if (ui.joinable()) Close();
    c.Shutdown(20s);
  }

  // Starts runUI on a thread of its own, as the first thread would, and waits for its loop.
  void Open() {
    // Each opening gets its own record, so html.at(0) is the page of this start and not that of an
    // earlier one.
    rec = std::make_shared<PageRecord>();
    ui = std::thread([this] {
      // Written on the window's thread, so tests read it only after Close has joined that thread.
      took = runUI(c, [this] {
        auto v = std::make_unique<FakeView>(rec);
        // Does not own the view: runUI receives the unique_ptr, and this pointer dangles once the
        // window is gone.
        view = v.get();
        return v;
      });
    });
    // By the time the loop runs, the view has been created and the page loaded, so view and html
    // can be used from the test's thread.
    ASSERT_TRUE(rec->Await([&] { return rec->running; }));
    nonce = NonceIn(rec->html.at(0));
  }

  // The loaded page must be the embedded one with a nonce in place of the placeholder.
  static std::string NonceIn(const std::string& html) {
    std::string_view page = assistancePage();
    size_t at = page.find(kPlaceholder);
    EXPECT_NE(at, std::string_view::npos);
    std::string_view head = page.substr(0, at), tail = page.substr(at + sizeof kPlaceholder - 1);
    // The 64 characters are the nonce. Matching the head, the tail and the total length shows that
    // nothing else in the page was changed.
    EXPECT_EQ(html.size(), head.size() + 64 + tail.size());
    EXPECT_TRUE(html.starts_with(head));
    EXPECT_TRUE(html.ends_with(tail));
    EXPECT_EQ(html.find(kPlaceholder), std::string::npos);
    return html.substr(head.size(), 64);
  }

  std::pair<bool, std::string> Call(const std::string& name, const std::string& args) {
    auto r = view->Call(name, args);
    EXPECT_TRUE(r) << name << " " << args << " was never settled";
    return r.value_or(std::pair<bool, std::string>{false, "unsettled"});
  }
  std::string Ok(const std::string& name, const std::string& args) {
    auto [ok, value] = Call(name, args);
    EXPECT_TRUE(ok) << name << " rejected: " << value;
    return value;
  }

  void Close() {
    // Uses the nonce of the latest Open. The call has to be answered before the join, since the
    // view must still exist to settle it.
    Ok("tervanClose", "[" + Q(nonce) + "]");
    ui.join();
  }

  // Submits a request through the page and waits for its "wait" view.
  void Request() {
    // The arguments form one JSON array: the nonce first, then the form's fields as an object.
    Ok("tervanSubmit", "[" + Q(nonce) + R"(,{"name":"Ann Rossi","company":"ACME","contact":"ann@acme.it","problem":"stampa"}])");
    ASSERT_TRUE(rec->Await([&] {
      return !rec->renders.empty() && rec->renders.back().find(R"("screen":"wait")") != std::string::npos;
    }));
  }

  size_t Renders() {
    // Takes rec->mu, so it must not be called with that lock already held.
    std::lock_guard l(rec->mu);
    return rec->renders.size();
  }

  std::shared_ptr<Console> console = std::make_shared<Console>();
  session::Controller c;
  std::shared_ptr<PageRecord> rec;
  FakeView* view = nullptr;  // valid while runUI runs
  std::thread ui;
  bool took = false;
  std::string nonce;
};

TEST_F(Bridge, EveryStartLoadsThePageWithANewNonceInPlaceOfThePlaceholder) {
  Open();
  // Saved because the second Open overwrites nonce.
  std::string first = nonce;
  Close();
  Open();
  Close();
  EXPECT_TRUE(took);
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{64}"))) << first;
  EXPECT_TRUE(std::regex_match(nonce, std::regex("[0-9a-f]{64}"))) << nonce;
  EXPECT_NE(first, nonce);
}

TEST_F(Bridge, AWrongNonceGivesNoCommandAndTheEmptyAnswer) {
  Open();
  // A running request gives a wrongly accepted cancel or retry something to disturb, which the
  // checks at the end would show.
  Request();
  const std::string emptyView = R"({"screen":"","office_open":false})";
  std::string last = nonce;
  // Changes a single digit, so a comparison that stopped short of the last character would be
  // caught. The list also holds one that is a digit too long and one that is a digit too short.
  last.back() = last.back() == '0' ? '1' : '0';
  const std::vector<std::string> wrong = {last, "", nonce + "0", nonce.substr(0, 63), std::string(64, '0')};
  const std::vector<std::tuple<std::string, std::string, std::string>> calls = {
      // function, arguments after the nonce, answer
      {"tervanReady", "", emptyView},
      {"tervanSubmit", R"(,{"name":"Bo","company":"XY","contact":"123","problem":""})", "null"},
      {"tervanCancel", "", "null"},
      {"tervanStop", "", "null"},
      {"tervanRetry", "", "null"},
      {"tervanClose", "", "null"},
      {"tervanPerm", "", "null"},
      {"tervanOpenPane", R"(,"screen")", "null"},
  };
  // A wrong nonce does not reject the call: it settles normally with an empty answer.
  for (const auto& bad : wrong)
    for (const auto& [fn, rest, answer] : calls)
      EXPECT_EQ(Ok(fn, "[" + Q(bad) + rest + "]"), answer) << fn << " with " << bad;

  EXPECT_THAT(Ok("tervanReady", "[" + Q(nonce) + "]"), ::testing::HasSubstr(R"("screen":"wait")"));
  Close();  // joins every command task the calls could have started
  EXPECT_EQ(c.Current().Screen, "wait");
  std::lock_guard l(console->mu);
  // The one request comes from Request above; an accepted tervanSubmit would have added a second.
  EXPECT_EQ(console->creates.size(), 1u);
  EXPECT_THAT(console->reports, ::testing::IsEmpty());
}

TEST_F(Bridge, TheRightNonceAnswersAndCommandsTheController) {
  c.Notice = "wayland";
  Open();
  EXPECT_EQ(Ok("tervanReady", "[" + Q(nonce) + "]"), R"({"screen":"form","office_open":false,"notice":"wayland"})");
  EXPECT_EQ(Ok("tervanPerm", "[" + Q(nonce) + "]"), R"({"supported":false})");
  EXPECT_EQ(Ok("tervanOpenPane", "[" + Q(nonce) + R"(,"screen"])"), "null");
  // tervanReady hands its view back as the answer to the call, so it adds no render either.
  EXPECT_EQ(Renders(), 0u) << "opening a pane has no effect here";

  Request();
  {
    // The inner block releases mu before console->Await below locks it again.
    std::lock_guard l(console->mu);
    ASSERT_EQ(console->creates.size(), 1u);
    const api::Request& r = console->creates[0];
    EXPECT_EQ(std::vector<std::string>({r.Name, r.Company, r.Contact, r.Problem}),
              std::vector<std::string>({"Ann Rossi", "ACME", "ann@acme.it", "stampa"}));
  }
  Ok("tervanCancel", "[" + Q(nonce) + "]");
  ASSERT_TRUE(console->Await([&] { return console->reports == std::vector<std::string>{"cancelled"}; }));
  ASSERT_TRUE(rec->Await([&] { return rec->renders.back().find(R"("message":"cancelled")") != std::string::npos; }));
  // Retry leads from the cancelled screen back to the form, and the notice must still be in the
  // view.
  Ok("tervanRetry", "[" + Q(nonce) + "]");
  ASSERT_TRUE(rec->Await([&] { return rec->renders.back() == R"({"screen":"form","office_open":false,"notice":"wayland"})"; }));
  Close();
  EXPECT_TRUE(rec->destroyed);
}

TEST_F(Bridge, CloseEndsTheLoopAndNoViewReachesThePageAfterIt) {
  Open();
  Request();
  Close();
  EXPECT_TRUE(took);
  EXPECT_TRUE(rec->destroyed);
  // Taken after the join, so the count is final unless a later view slips through to the closed
  // window.
  size_t before = Renders();
  // The controller keeps rendering as the session ends after the window has gone.
  c.Render(session::View{.Screen = "live", .Technician = "late"});
  // Ends the request that is still waiting, hence the single "cancelled" report. It also finishes
  // the controller's work, so the reports can be read below without the lock.
  c.Shutdown(20s);
  EXPECT_EQ(Renders(), before);
  EXPECT_EQ(console->reports, std::vector<std::string>{"cancelled"});
}

TEST_F(Bridge, AHostileTechnicianNameReachesThePageIntact) {
  Open();
  // Combines markup, a closing script tag and U+2028, which is a line separator in JavaScript,
  // written here as its three UTF-8 bytes.
  const std::string name = "<b>Ann & Bo</b>\xE2\x80\xA8</script><!--";
  c.Render(session::View{.Screen = "live", .Code = "K7Q2", .Technician = name});
  ASSERT_TRUE(rec->Await([&] { return !rec->renders.empty(); }));
  const std::string js = rec->renders.back();
  // None of these may appear raw in the script text; they have to arrive as escapes.
  for (std::string_view raw : {"<", ">", "&", "\xE2\x80\xA8"}) EXPECT_EQ(js.find(raw), std::string::npos) << raw;
  // Read the technician's JSON string back as the page's JSON reader would.
  std::smatch m;
  // Takes a backslash and the character after it as one unit, so an escaped quote inside the name
  // does not end the match.
  ASSERT_TRUE(std::regex_search(js, m, std::regex(R"re("technician":("(?:[^"\\]|\\.)*"))re")));
  // Wrapping the captured string in an array lets the bridge's own decoder undo the escapes, so
  // the comparison covers the full round trip.
  auto back = DecodeArgs("[" + m[1].str() + "]", {Param::Text});
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(std::get<std::string>(back->at(0)), name);
}

TEST_F(Bridge, ViewsFromSeveralTasksReachThePageOneAtATimeInTheOrderQueued) {
  Open();
  constexpr int kTasks = 4, kEach = 50;
  {
    // The jthreads join at the end of this block, so all 4 × 50 = 200 views have been rendered
    // before the wait for them begins.
    std::vector<std::jthread> tasks;
    for (int t = 0; t < kTasks; ++t)
      tasks.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i)
          c.Render(session::View{.Screen = "wait", .Code = std::to_string(t), .Technician = std::to_string(i)});
      });
  }
  ASSERT_TRUE(rec->Await([&] { return rec->renders.size() == kTasks * kEach; }));
  std::lock_guard l(rec->mu);
  EXPECT_FALSE(rec->overlapped);
  EXPECT_FALSE(rec->offThread);
  EXPECT_EQ(rec->ran.size(), rec->renders.size());
  EXPECT_TRUE(std::is_sorted(rec->ran.begin(), rec->ran.end()));
  // Sorted and free of duplicates together mean strictly increasing, so no queued step ran twice
  // or out of turn.
  EXPECT_EQ(std::set<uint64_t>(rec->ran.begin(), rec->ran.end()).size(), rec->ran.size());
  // Each task's views arrive in the order it rendered them, each once.
  std::vector<int> next(kTasks, 0);
  // The code field carries the task number as one digit, so kTasks cannot exceed 10. The
  // technician field carries the position within the task.
  std::regex view(R"re(\{"screen":"wait","code":"(\d)","technician":"(\d+)","office_open":false\})re");
  for (const auto& r : rec->renders) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r, m, view)) << r;
    int t = std::stoi(m[1]), i = std::stoi(m[2]);
    // Each task has its own counter, because the order between tasks is left open. With 200 views
    // in total, a gap or a repeat would break some task's sequence.
    EXPECT_EQ(i, next[t]++) << "task " << t;
  }
}

TEST_F(Bridge, ArgumentsThatDoNotDecodeRejectTheCallAndNeverReachTheController) {
  Open();
  const std::string n = Q(nonce);
  // Covers text that is not JSON, a value that is not an array, missing or surplus arguments,
  // wrong types, null in place of the fields and a function that does not exist. Most carry the
  // right nonce, so it is the decoding that fails.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tervanSubmit", "not json"},
      {"tervanSubmit", R"({"0":"x"})"},
      {"tervanSubmit", "[]"},
      {"tervanSubmit", "[" + n + "]"},
      {"tervanSubmit", "[" + n + R"(,"Ann"])"},
      {"tervanSubmit", "[" + n + R"(,{"name":1}])"},
      {"tervanSubmit", "[" + n + R"(,{"name":"Ann"},3])"},
      {"tervanSubmit", "[" + n + R"(,null])"},
      {"tervanReady", "[7]"},
      {"tervanOpenPane", "[" + n + "]"},
      {"tervanMissing", "[" + n + "]"},
  };
  for (const auto& [fn, args] : cases) {
    auto [ok, value] = Call(fn, args);
    EXPECT_FALSE(ok) << fn << " " << args;
    // The rejection value must itself be a JSON string with some text in it.
    EXPECT_TRUE(std::regex_match(value, std::regex(R"("[^"]+.*")"))) << "no error text: " << value;
  }
  // These go in as raw messages, with no answer to wait for. The valid call after them shows that
  // the bridge still works.
  view->Post("not a call");
  view->Post(R"({"name":"tervanReady","args":"[]"})");
  EXPECT_THAT(Ok("tervanReady", "[" + n + "]"), ::testing::HasSubstr(R"("screen":"form")"));
  EXPECT_EQ(Renders(), 0u);
  std::lock_guard l(console->mu);
  EXPECT_THAT(console->creates, ::testing::IsEmpty());
}

TEST_F(Bridge, ACallFromAnotherDocumentIsNoBridgeCall) {
  Open();
  constexpr uint64_t kForeign = 1000;
  const std::string submit = "[" + Q(nonce) + R"(,{"name":"Bo","company":"XY","contact":"123","problem":"x"}])";
  for (const char* source : {"https://example.invalid/", "data:text/html,<p>x</p>", ""})
    view->Post(FakeView::CallText(kForeign, "tervanSubmit", submit), source);
  // Answered in order: the foreign calls had their turn before it.
  EXPECT_THAT(Ok("tervanReady", "[" + Q(nonce) + "]"), ::testing::HasSubstr(R"("screen":"form")"));
  {
    std::lock_guard l(rec->mu);
    EXPECT_FALSE(rec->replies.contains(kForeign)) << "a foreign call was answered";
  }
  Close();
  std::lock_guard l(console->mu);
  EXPECT_THAT(console->creates, ::testing::IsEmpty());
}

TEST_F(Bridge, AFaultInAHandlerEndsTheSessionAndTheProcessWithOne) {
  // The threadsafe style starts the test binary afresh for the child instead of continuing from a
  // fork, which matters because this test runs several threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in the child process. The close call is still answered before the fault
  // strikes, and the process must then exit with 1 after the pending request has been reported as
  // cancelled, which echo makes visible on standard error.
  EXPECT_EXIT(
      {
        console->echo = true;
        Open();
        Request();
        {
          std::lock_guard l(rec->mu);
          rec->throwOnTerminate = true;
        }
        EXPECT_EQ(Ok("tervanClose", "[" + Q(nonce) + "]"), "null");
        ui.join();  // never returns: the guard's task ends the process
      },
      ::testing::ExitedWithCode(1), "report cancelled");
}

}  // namespace
}  // namespace tervan::app
