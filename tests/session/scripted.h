#pragma once
// A scripted Console and a scripted RustDesk engine for driving the controller on a
// ManualClock, and a journal of what a user and the Console would have seen.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/sync.h"
#include "session/controller.h"

namespace tervan::session::testing {

inline constexpr char kCode[] = "K7Q2";
inline constexpr char kNotice[] = "wayland";
inline const SysTime kT0 = SysTime(std::chrono::seconds(1'767'225'600));

// Everything observable, in the order it happened.
struct Journal {
  std::vector<std::string> views;    // ToJSON of each rendered view
  std::vector<std::string> reports;  // "status id detail" of each Send, accepted or not
  int creates = 0, gets = 0, busy = 0;
  std::string createdFor;  // the host name the last created request carried
  int starts = 0, stops = 0;
  bool live = false;  // the engine handed out an ID
  bool stopEntered = false, sendEntered = false;
  std::vector<std::string> marks;  // set by tests, e.g. when a command returned
};

class Log {
 public:
  void Note(const std::function<void(Journal&)>& fn);
  Journal Get() const;
  // Waits until pred holds; false after a generous guard (a hang is a failure, not a wait).
  bool Await(const std::function<bool(const Journal&)>& pred) const;

 private:
  mutable Mutex mu_;
  mutable CondVar cv_;
  Journal j_;
};

// The form every test submits.
api::Request Form();

// One answer of the Console to a status poll; the clock lets it take its time.
using Poll = std::function<Result<api::Status>(const Context&, ManualClock&)>;

Poll Answer(api::Status st);
Poll Refused();                // the Console cannot be reached
Poll SlowRefused(Duration d);  // hangs d, then fails
Poll Unauthorized();
Poll Throws();

api::Status Pending(bool officeOpen = true);
api::Status Active(std::string tech);
api::Status Ordered(std::string tech, std::optional<ZonedTime> expires = std::nullopt,
                    std::string relay = "relay.quillo.it");
api::Status Final(std::string state);

// The Console: Get answers the script in order and, once it is used up, hangs
// until its context ends.
class ScriptedAPI : public API {
 public:
  ScriptedAPI(Log& log, ManualClock& clock) : log_(log), clock_(clock) {}
  std::function<Result<api::Created>(const Context&)> create;     // default: a request with kCode, 5 s polls
  std::function<Error(const Context&, const api::Report&)> send;  // default: accepted
  void Script(std::vector<Poll> polls);

  Result<api::Created> Create(const Context& ctx, const api::Request& req) override;
  Result<api::Status> Get(const Context& ctx, const std::string& id, const std::string& token) override;
  Error Send(const Context& ctx, const std::string& id, const std::string& token,
             const api::Report& r) override;

 private:
  Log& log_;
  ManualClock& clock_;
  Mutex mu_;
  std::vector<Poll> polls_;
  size_t next_ = 0;
};

// What every engine of a test does.
struct EngineScript {
  explicit EngineScript(Log& log) : log(log) {}
  Log& log;
  Event exited;
  std::function<Result<std::string>(const Context&)> start;  // default: "RD1"
  std::function<Error()> stop;                               // default: a complete teardown
};
// An engine that follows the script.
std::unique_ptr<Engine> MakeEngine(std::shared_ptr<EngineScript> script);

// A controller wired to the scripted Console and engine, on a manual clock.
struct Session {
  explicit Session(Duration pollEvery = 5s);
  ~Session();

  // Submits the form and waits until the first poll has been answered.
  bool Open();
  // Waits until the loop is back at its wait (every timer it keeps is armed).
  bool Idle();
  // Idle, then moves the clock by d.
  bool Next(Duration d);
  // Waits until a final view ("end", "none" or "error") was rendered.
  bool AwaitEnd();
  // Destroys the controller, joining every task it started.
  void Close();

  ManualClock clock{kT0};
  Log log;
  std::shared_ptr<ScriptedAPI> api;
  std::shared_ptr<EngineScript> engine;
  std::unique_ptr<Controller> ctl;
};

// One road of a run: the Console's answers, one per poll interval; what happens
// once the loop has handled the last of them; what is seen after "sending" and
// the first "wait", and what is reported.
struct Road {
  std::string name;
  std::vector<Poll> polls;
  std::vector<std::string> views;
  std::vector<std::string> reports;
  std::function<void(Session&)> then;   // empty when the run ends by itself
  std::function<void(Session&)> setup;  // before the form is submitted
  Duration poll = 5s;
};
// Drives the road and checks its views, its reports and the single teardown.
void Follow(const Road& r);

// Expected views, as JSON with the notice every view carries.
std::string J(View v);
// A local timestamp, at d after the start of the clock.
std::string At(Duration d);
std::string Wait(bool officeOpen = true, bool offline = false);
std::string Connecting(std::string tech = "Anna", bool offline = false);
// Live with Anna since `started`; the expiry defaults to one hour later.
std::string Live(Duration started, std::string expires = "", bool offline = false);
// A final view of a run that went live with Anna.
std::string AfterLive(std::string screen, std::string message, Duration started, Duration ended);
// A final view of a run that never went live.
std::string BeforeLive(std::string screen, std::string message);
// A report as the journal keeps it.
std::string R(const std::string& status, const std::string& id = "", const std::string& detail = "");

}  // namespace tervan::session::testing
