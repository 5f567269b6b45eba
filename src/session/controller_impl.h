#pragma once
// The controller's inside, shared by its commands (controller.cpp) and the loop
// that follows a run (loop.cpp).
//
// Locks: mu guards view, cur, the submission state and each run's live fields;
// rmu guards the render queue and is only ever taken inside mu or alone. Neither
// is held while calling the Console, the engine or a hook.
//
// Render may call Current and Retry; it must not call Cancel, Stop or Shutdown
// itself, since they wait for an end whose view may be queued behind it.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "base/sync.h"
#include "base/tasks.h"
#include "session/codes.h"
#include "session/controller.h"

namespace tervan::session {

// Poll interval from the Console's PollEvery: 5 s when unset or negative, else 2 to 30 s.
Duration clamp(Duration pollEvery);
// How long a live session may go without a successful poll.
Duration silence(Duration poll);

inline View errorView(std::string code, std::string message) {
  return View{.Screen = kScreenError, .Code = std::move(code), .Message = std::move(message)};
}

// One assistance request, from the Console's acceptance to its end.
struct Run {
  Run(const Context& parent, const api::Created& created, std::unique_ptr<Engine> engine);

  const Context& ctx() const { return life.ctx(); }

  CancelableContext life;  // cancelled first thing when the run ends
  const std::string id;
  const std::string token;  // secret: memory only
  const std::string code;
  const Duration poll;
  const std::unique_ptr<Engine> eng;

  // Under mu.
  bool started = false;
  std::string rdID;
  SysTime startAt{};
  ZonedTime expires{};
  std::string tech;
  bool ending = false;  // the end has begun: the one-time guard, and the run's views stop here

  bool reported = false;  // the loop's alone
  Event done;             // closed when the end has completed
};
using RunPtr = std::shared_ptr<Run>;

// What an end reports and shows; an empty status reports nothing.
struct Ending {
  std::string status;
  std::string detail;
  View view;
};

struct Controller::Impl {
  explicit Impl(Controller& owner);
  // Cancels every context and joins every task, spawned ones included.
  ~Impl();

  // Commands.
  View current();
  void submit(api::Request req);
  void retry();
  // `failure` empty: closed by the user; otherwise the code the run fails with.
  void shutdown(Duration limit, const std::string& failure = {});

  // Views. publish stores v under mu when `step` (run under mu, may be empty)
  // agrees, then renders it after every view stored before it.
  void publish(View v, const std::function<bool()>& step);
  void show(const View& v) { publish(v, nullptr); }
  // A view of the run, dropped once the run's end has begun.
  void showFor(const RunPtr& run, const View& v);
  // The outcome of a submission, stored under the same lock that settles it: the
  // views of a later Submit come after it.
  void settleWith(View v, const Event& submission);
  void render(uint64_t seq);

  // The end of a run.
  RunPtr active();
  std::string exitStatus(const Run& r);                         // mu held
  View endViewLocked(const Run& r, const std::string& reason);  // mu held
  View endView(const RunPtr& run, const std::string& reason);
  View errView(const RunPtr& run, const std::string& code);
  // The first caller claims the end; the others wait until it has completed.
  bool claim(Run& r, std::unique_lock<Mutex>& held);
  void end(const RunPtr& run, Ending e);
  // An end by command or shutdown: status and view are taken when the end begins.
  void endBy(const RunPtr& run, const std::string& reason);
  void finish(const RunPtr& run, Ending e);
  void fail(const RunPtr& run, const Error& err);
  void recoverTo(const RunPtr& run, const Event& submission);

  // Tasks.
  void spawn(std::function<void()> fn);
  void create(api::Request req, Event submission);
  // Create with its time limit; a reply without a session or a token is unusable.
  Result<api::Created> request(const api::Request& req);
  // Makes the run the active one unless the controller was shut down meanwhile;
  // settles the submission either way. False when shut down.
  bool adopt(const RunPtr& run, const Event& submission);
  // Shows the first wait view and starts the run's loop.
  void follow(const RunPtr& run);
  void settle(const Event& submission);  // mu held

  // The loop (loop.cpp).
  struct LoopState;
  void loop(const RunPtr& run);
  // The steps of one poll; a step that answers a bool is false when the loop is over.
  bool poll(const RunPtr& run, LoopState& s);
  bool failedPoll(const RunPtr& run, const Error& err, LoopState& s);
  bool ongoing(const RunPtr& run, const api::Status& st, LoopState& s);
  std::pair<std::string, bool> noteTechnician(Run& r, const api::Status& st);  // tech and started
  bool goLive(const RunPtr& run, const api::Status& st, LoopState& s);
  void reportStarted(Run& r);  // the loop's alone, like `reported`
  bool pollAgain(const RunPtr& run, LoopState& s);
  // Ends a live session at its expiry: "stopped" with "local_expiry", the end view "expired".
  void expire(const RunPtr& run);
  // Whether the wall clock has reached the end time a live session showed.
  bool pastShownEnd(const Run& r);
  void refresh(const RunPtr& run, bool offline);
  void terminal(const RunPtr& run, const api::Status& st);
  bool isStarted(const Run& r);

  Controller& c;
  const tervan::Clock& clock() const { return *c.Clock; }

  Mutex mu;
  View view;
  RunPtr cur;
  // From a Submit that passed the busy test until its create task has settled;
  // `submission` closes then.
  bool submitting = false;
  Event submission;
  bool closed = false;  // after Shutdown no new request starts

  Mutex rmu;
  CondVar rendered_cv;
  std::deque<View> queue;
  uint64_t queued = 0;
  uint64_t rendered = 0;
  bool draining = false;
  std::thread::id drainer;

  TaskGroup tasks;

  CancelableContext life;  // parent of every context the controller makes
};

}  // namespace tervan::session
