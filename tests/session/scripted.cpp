/*
 * Runs a controller against a scripted Console and engine on a hand-moved clock, then compares
 * what it rendered and reported with what a road expects. The fakes and the Render and Busy hooks
 * write to one locked journal, and tests wait on that journal or on armed timers instead of
 * sleeping. A run goes Open, then one Next per further poll, then AwaitEnd and Close; the journal
 * is complete only after Close.
 */
#include "session/scripted.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "api/errors.h"
#include "base/sync.h"
#include "base/rfc3339.h"
#include "sys/time/localtime.h"

namespace tervan::session::testing {

namespace {

// Real time, not the ManualClock's: it only bounds how long a failing test can hang.
constexpr auto kGuard = std::chrono::seconds(10);

class ScriptedEngine : public Engine {
 public:
  explicit ScriptedEngine(std::shared_ptr<EngineScript> s) : s_(std::move(s)) {}

  Event Exited() override { return s_->exited; }
  Error Prepare(const Context&) override { return {}; }

  Result<std::string> Start(const Context& ctx, const rustdesk::Order&) override {
    // Counted before the hook runs, so a test can see the start while the hook still blocks. A
    // failed start counts too, but leaves live unset.
    s_->log.Note([](Journal& j) { ++j.starts; });
    auto id = s_->start ? s_->start(ctx) : Result<std::string>("RD1");
    if (id) s_->log.Note([](Journal& j) { j.live = true; });
    return id;
  }

  Error Stop() override {
    s_->log.Note([](Journal& j) {
      ++j.stops;
      j.stopEntered = true;
    });
    return s_->stop ? s_->stop() : Error{};
  }

 private:
  std::shared_ptr<EngineScript> s_;
};

}  // namespace

// fn runs with mu_ held, so it must be short and must not call back into the same Log. Waiters are
// woken after the lock is released and then test their predicate again.
void Log::Note(const std::function<void(Journal&)>& fn) {
  {
    std::lock_guard l(mu_);
    fn(j_);
  }
  cv_.notify_all();
}

Journal Log::Get() const {
  std::lock_guard l(mu_);
  return j_;
}

bool Log::Await(const std::function<bool(const Journal&)>& pred) const {
  std::unique_lock l(mu_);
  return cv_.wait_for(l, kGuard, [&] { return pred(j_); });
}

api::Request Form() {
  return api::Request{.Name = "Mario Rossi",
                      .Company = "Rossi srl",
                      .Contact = "mario@rossi.it",
                      .Problem = "la stampante non stampa"};
}

Poll Answer(api::Status st) {
  return [st](const Context&, ManualClock&) -> Result<api::Status> { return st; };
}

Poll Refused() {
  return [](const Context&, ManualClock&) -> Result<api::Status> {
    return Fail(Error::New("console non raggiungibile: connection refused"));
  };
}

Poll SlowRefused(Duration d) {
  return [d](const Context&, ManualClock& clock) -> Result<api::Status> {
    clock.Advance(d);
    return Fail(Error::New("console non raggiungibile: timeout"));
  };
}

Poll Unauthorized() {
  return [](const Context&, ManualClock&) -> Result<api::Status> {
    return Fail(Wrapv(api::ErrUnauthorized, "http 401"));
  };
}

// The exception leaves Get before gets is counted, so Open cannot succeed on this poll alone.
Poll Throws() {
  return
      [](const Context&, ManualClock&) -> Result<api::Status> { throw std::runtime_error("scripted fault"); };
}

api::Status Pending(bool officeOpen) { return api::Status{.State = "pending", .OfficeOpen = officeOpen}; }

api::Status Active(std::string tech) { return api::Status{.State = "active", .Technician = std::move(tech)}; }

api::Status Ordered(std::string tech, std::optional<ZonedTime> expires, std::string relay) {
  api::Status st = Active(std::move(tech));
  st.ExpiresAt = expires;
  st.Start = api::Start{.Relay = std::move(relay), .Key = "PUBKEY=", .Password = "Xy7-pass-word"};
  return st;
}

api::Status Final(std::string state) { return api::Status{.State = std::move(state)}; }

void ScriptedAPI::Script(std::vector<Poll> polls) {
  std::lock_guard l(mu_);
  polls_ = std::move(polls);
  next_ = 0;
}

Result<api::Created> ScriptedAPI::Create(const Context& ctx, const api::Request& req) {
  log_.Note([&](Journal& j) {
    ++j.creates;
    j.createdFor = req.Host.Hostname;
  });
  if (create) return create(ctx);
  return api::Created{.SessionID = "s-1", .Token = "t-1", .Code = kCode, .PollEvery = 5s};
}

Result<api::Status> ScriptedAPI::Get(const Context& ctx, const std::string&, const std::string&) {
  // The answer is copied out under the lock and run without it, so a slow poll does not block
  // Script.
  Poll answer;
  {
    std::lock_guard l(mu_);
    if (next_ < polls_.size()) answer = polls_[next_++];
  }
  // An empty function means the script is used up. This poll stays uncounted in gets and returns
  // only when the context ends.
  if (!answer) {
    ctx.Done().Wait();
    return Fail(ctx.Err());
  }
  auto st = answer(ctx, clock_);
  // Counted once the answer exists but before the controller has it, so a count alone does not
  // show that the answer was handled; Idle waits for that.
  log_.Note([](Journal& j) { ++j.gets; });
  return st;
}

Error ScriptedAPI::Send(const Context& ctx, const std::string&, const std::string&, const api::Report& r) {
  // Journaled before the hook decides, so refused reports appear too and a test can act while send
  // is blocked.
  log_.Note([&](Journal& j) {
    j.reports.push_back(R(r.Status, r.RustDeskID, r.Detail));
    j.sendEntered = true;
  });
  return send ? send(ctx, r) : Error{};
}

std::unique_ptr<Engine> MakeEngine(std::shared_ptr<EngineScript> script) {
  return std::make_unique<ScriptedEngine>(std::move(script));
}

Session::Session(Duration pollEvery)
    : api(std::make_shared<ScriptedAPI>(log, clock)), engine(std::make_shared<EngineScript>(log)) {
  // Replaces the default so the poll interval follows pollEvery; a setup that sets its own create
  // must supply the interval itself.
  api->create = [pollEvery](const Context&) -> Result<api::Created> {
    return api::Created{.SessionID = "s-1", .Token = "t-1", .Code = kCode, .PollEvery = pollEvery};
  };
  ctl = std::make_unique<Controller>();
  ctl->API = api;
  // Every engine made here shares one script, so starts and stops add up across them.
  ctl->NewEngine = [e = engine] { return MakeEngine(e); };
  ctl->Host = api::Host{.Hostname = "pc-01", .OS = "Windows 11", .Arch = "amd64", .AppVersion = "1.0.0"};
  ctl->Notice = kNotice;
  ctl->Clock = &clock;
  ctl->Render = [this](const View& v) { log.Note([&](Journal& j) { j.views.push_back(ToJSON(v)); }); };
  ctl->Busy = [this] {
    log.Note([](Journal& j) { ++j.busy; });
    return false;
  };
}

Session::~Session() { Close(); }

bool Session::Open() {
  ctl->Submit(Form());
  return log.Await([](const Journal& j) { return j.gets >= 1; });
}

bool Session::Idle() {
  // Read the timers before the engine: the expiry is armed only after Start has
  // returned an ID, so one pending timer with live set means the poll timer is still due.
  if (!clock.AwaitPending(1)) return false;
  return !log.Get().live || clock.AwaitPending(2);
}

// The wait comes first because a timer armed after the clock moved would count from the later time
// and miss this step.
bool Session::Next(Duration d) {
  if (!Idle()) return false;
  clock.Advance(d);
  return true;
}

bool Session::AwaitEnd() {
  // The match relies on ToJSON writing screen first. The closing quote keeps a longer name such as
  // "ended" from matching.
  return log.Await([](const Journal& j) {
    for (const auto& v : j.views)
      if (v.starts_with(R"({"screen":"end")") || v.starts_with(R"({"screen":"none")") ||
          v.starts_with(R"({"screen":"error")"))
        return true;
    return false;
  });
}

void Session::Close() { ctl.reset(); }

void Follow(const Road& r) {
  SCOPED_TRACE(r.name);
  Session f(r.poll);
  if (r.setup) r.setup(f);
  // Set after setup, so a script installed there is overwritten.
  f.api->Script(r.polls);
  ASSERT_TRUE(f.Open());
  // Open has already used the first poll without moving the clock. Three polls at 5 s therefore
  // take two steps, to 5 s and 10 s.
  for (size_t i = 1; i < r.polls.size(); ++i) ASSERT_TRUE(f.Next(r.poll)) << "before poll " << i + 1;
  if (r.then) {
    ASSERT_TRUE(f.Idle());
    r.then(f);
  }
  ASSERT_TRUE(f.AwaitEnd());
  // Joining the tasks first lets late reports and the engine's stop reach the journal before it is
  // read.
  f.Close();

  Journal j = f.log.Get();
  std::vector<std::string> views = {J(View{.Screen = "sending"}),
                                    J(View{.Screen = "wait", .Code = kCode, .OfficeOpen = true})};
  views.insert(views.end(), r.views.begin(), r.views.end());
  EXPECT_EQ(j.views, views);
  EXPECT_EQ(j.reports, r.reports);
  EXPECT_EQ(j.stops, 1) << "the engine is stopped once, whatever ended the run";
}

std::string J(View v) {
  v.Notice = kNotice;
  return ToJSON(v);
}

std::string At(Duration d) { return sys::FormatRFC3339Local(kT0 + d); }

std::string Wait(bool officeOpen, bool offline) {
  return J(View{.Screen = "wait", .Code = kCode, .OfficeOpen = officeOpen, .Offline = offline});
}

std::string Connecting(std::string tech, bool offline) {
  return J(View{.Screen = "connecting", .Code = kCode, .Technician = std::move(tech), .Offline = offline});
}

// Live(5s) expects a start at 5 s and, with no expiry given, an end at 3605 s after the clock's
// start.
std::string Live(Duration started, std::string expires, bool offline) {
  return J(View{.Screen = "live",
                .Code = kCode,
                .Technician = "Anna",
                .ExpiresAt = expires.empty() ? At(started + 1h) : expires,
                .StartedAt = At(started),
                .Offline = offline});
}

// ExpiresAt is left out: a final view is expected to carry the start and end times but no expiry.
std::string AfterLive(std::string screen, std::string message, Duration started, Duration ended) {
  return J(View{.Screen = std::move(screen),
                .Code = kCode,
                .Technician = "Anna",
                .StartedAt = At(started),
                .EndedAt = At(ended),
                .Message = std::move(message)});
}

std::string BeforeLive(std::string screen, std::string message) {
  return J(View{.Screen = std::move(screen), .Code = kCode, .Message = std::move(message)});
}

// Empty parts keep their labels, so R("x") gives "x id= detail=".
std::string R(const std::string& status, const std::string& id, const std::string& detail) {
  return status + " id=" + id + " detail=" + detail;
}

}  // namespace tervan::session::testing
