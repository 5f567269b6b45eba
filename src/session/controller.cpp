#include "session/controller.h"

#include <algorithm>

#include "api/errors.h"
#include "base/sync.h"
#include "rustdesk/errors.h"
#include "session/controller_impl.h"
#include "sys/time/localtime.h"

namespace tervan::session {

namespace {

constexpr Duration kCreateLimit = 30s;
constexpr Duration kReportLimit = 10s;

// The view after the Console refused a request: the form again when it rejected
// fields (their messages are not shown), else an error view with the code.
View refusedView(const Error& err) {
  if (auto* invalid = err.As<api::ValidationError>()) {
    View form{.Screen = kScreenForm, .Message = kInvalid};
    for (const auto& [field, messages] : invalid->Fields) form.Fields.push_back(field);
    return form;
  }
  return errorView("", code(err));
}

}  // namespace

Duration clamp(Duration pollEvery) {
  if (pollEvery <= Duration::zero()) return 5s;
  return std::clamp<Duration>(pollEvery, 2s, 30s);
}

Run::Run(const Context& parent, const api::Created& created, std::unique_ptr<Engine> engine)
    : life(parent),
      id(created.SessionID),
      token(created.Token),
      code(created.Code),
      poll(clamp(created.PollEvery)),
      eng(std::move(engine)) {}

// Commands.

Controller::Controller() : impl_(std::make_unique<Impl>(*this)) {}

// The settings stay valid until every task has been joined.
Controller::~Controller() { impl_.reset(); }

View Controller::Current() { return impl_->current(); }
void Controller::Submit(api::Request req) { impl_->submit(std::move(req)); }

void Controller::Cancel() {
  if (auto run = impl_->active()) impl_->endBy(run, kCancelled);
}

void Controller::Stop() {
  if (auto run = impl_->active()) impl_->endBy(run, kStoppedByYou);
}

void Controller::Retry() { impl_->retry(); }
void Controller::Shutdown(Duration limit) { impl_->shutdown(limit); }
void Controller::Abandon(const std::string& code, Duration limit) { impl_->shutdown(limit, code); }

Controller::Impl::Impl(Controller& owner) : c(owner), life(Context::Background()) {}

Controller::Impl::~Impl() {
  life.Cancel();
  // A task may spawn another while we join (create starts the loop): JoinAll waits for
  // those too.
  tasks.JoinAll();
}

View Controller::Impl::current() {
  std::lock_guard l(mu);
  if (view.Screen.empty()) return View{.Screen = kScreenForm, .Notice = c.Notice};
  return view;
}

void Controller::Impl::submit(api::Request req) {
  // The busy test and taking the submission are one step, so that two
  // overlapping submissions cannot both pass it.
  Event mine;
  {
    std::lock_guard l(mu);
    if (closed || cur || submitting) return;
    submitting = true;
    submission = mine;
  }
  auto refuse = [&](const std::string& why) {
    settleWith(errorView("", why), mine);
    mine.Close();
  };
  try {
    if (c.Supported && !c.Supported()) return refuse(rustdesk::ErrUnsupportedPlatform.text());
    if (c.Busy && c.Busy()) return refuse(rustdesk::ErrRustDeskAlreadyRunning.text());
    req.Host = c.Host;
    show(View{.Screen = kScreenSending});
    spawn([this, req = std::move(req), mine] { create(req, mine); });
  } catch (...) {
    // A hook that threw, or no thread for the create task.
    refuse(ErrInternal.text());
  }
}

void Controller::Impl::retry() {
  publish(View{.Screen = kScreenForm}, [&] { return !cur; });
}

void Controller::Impl::shutdown(Duration limit, const std::string& failure) {
  RunPtr run;
  Event settled;
  {
    std::lock_guard l(mu);
    closed = true;
    run = cur;
    if (run)
      settled = run->done;
    else if (submitting)
      settled = submission;  // a run created from now on ends at once (create)
    else
      return;
  }
  // Armed before the end task starts, so the limit counts from the call.
  Timer limitTimer = clock().After(limit);
  if (run) {
    auto finish = [this, run, failure] {
      if (failure.empty()) return endBy(run, kClosedByYou);
      end(run, Ending{kFailed, failure, errView(run, failure)});
    };
    try {
      spawn(finish);
    } catch (...) {
      finish();  // no thread to spare: end it here rather than not at all
    }
  }
  WaitAny({settled, limitTimer.event()});
}

// Views.

void Controller::Impl::publish(View v, const std::function<bool()>& step) {
  v.Notice = c.Notice;
  uint64_t seq;
  {
    std::lock_guard l(mu);
    if (step && !step()) return;
    view = v;
    std::lock_guard q(rmu);
    queue.push_back(std::move(v));
    seq = ++queued;
  }
  render(seq);
}

void Controller::Impl::settleWith(View v, const Event& submission) {
  publish(std::move(v), [&] {
    settle(submission);
    return true;
  });
}

void Controller::Impl::showFor(const RunPtr& run, const View& v) {
  publish(v, [&] { return !run->ending; });
}

// Views reach Render in the order they were stored: one thread at a time drains
// the queue, and a shower returns once its own view has been rendered.
void Controller::Impl::render(uint64_t seq) {
  std::unique_lock l(rmu);
  if (draining) {
    // A command called from inside Render: the drain that is running renders it next.
    if (drainer == std::this_thread::get_id()) return;
    rendered_cv.wait(l, [&] { return rendered >= seq; });
    return;
  }
  draining = true;
  drainer = std::this_thread::get_id();
  while (!queue.empty()) {
    View next = std::move(queue.front());
    queue.pop_front();
    l.unlock();
    try {
      if (c.Render) c.Render(next);
    } catch (...) {
      // A faulty hook must neither stop later views nor take down the task showing them.
    }
    l.lock();
    ++rendered;
    rendered_cv.notify_all();
  }
  draining = false;
  drainer = {};
}

// The end of a run.

RunPtr Controller::Impl::active() {
  std::lock_guard l(mu);
  return cur;
}

std::string Controller::Impl::exitStatus(const Run& r) { return r.started ? kStopped : kCancelled; }

View Controller::Impl::endViewLocked(const Run& r, const std::string& reason) {
  View v{.Screen = kScreenEnd, .Code = r.code, .Message = reason};
  if (r.started) {
    v.Technician = r.tech;
    v.StartedAt = sys::FormatRFC3339Local(r.startAt);
    v.EndedAt = sys::FormatRFC3339Local(clock().Now());
  }
  return v;
}

View Controller::Impl::endView(const RunPtr& run, const std::string& reason) {
  std::lock_guard l(mu);
  return endViewLocked(*run, reason);
}

View Controller::Impl::errView(const RunPtr& run, const std::string& code) {
  View v = endView(run, code);
  v.Screen = kScreenError;
  return v;
}

bool Controller::Impl::claim(Run& r, std::unique_lock<Mutex>& held) {
  if (r.ending) {
    held.unlock();
    r.done.Wait();
    return false;
  }
  r.ending = true;
  return true;
}

void Controller::Impl::end(const RunPtr& run, Ending e) {
  {
    std::unique_lock l(mu);
    if (!claim(*run, l)) return;
  }
  finish(run, std::move(e));
}

void Controller::Impl::endBy(const RunPtr& run, const std::string& reason) {
  Ending e;
  {
    // Taken together with the claim: once the end has begun the loop can no
    // longer make the run live, so status and view agree with what is reported.
    std::unique_lock l(mu);
    if (!claim(*run, l)) return;
    e.status = exitStatus(*run);
    e.view = endViewLocked(*run, reason);
  }
  finish(run, std::move(e));
}

void Controller::Impl::finish(const RunPtr& run, Ending e) {
  struct CloseDone {
    Event done;
    ~CloseDone() { done.Close(); }
  } closeDone{run->done};

  run->life.Cancel();
  Error stopped;
  try {
    stopped = run->eng->Stop();
  } catch (...) {
    // A teardown that faulted is as incomplete as one that failed.
    stopped = ErrInternal;
  }
  if (stopped) {
    const std::string& incomplete = rustdesk::ErrTeardownIncomplete.text();
    e = {kFailed, incomplete, errView(run, incomplete)};
  }

  if (!e.status.empty()) {
    std::string rdID;
    {
      std::lock_guard l(mu);
      rdID = run->rdID;
    }
    CancelableContext ctx(life.ctx(), kReportLimit, clock());
    try {
      // Attempted once: whether the Console took it changes nothing for the user.
      (void)c.API->Send(ctx, run->id, run->token, api::Report{e.status, rdID, e.detail});
    } catch (...) {
    }
  }

  publish(std::move(e.view), [&] {
    if (cur == run) cur.reset();
    return true;
  });
}

void Controller::Impl::fail(const RunPtr& run, const Error& err) {
  std::string outcome = code(err);
  end(run, {kFailed, outcome, errorView(run->code, outcome)});
}

void Controller::Impl::recoverTo(const RunPtr& run, const Event& submission) {
  if (run) return fail(run, ErrInternal);
  settleWith(errorView("", ErrInternal.text()), submission);
}

// Tasks.

void Controller::Impl::spawn(std::function<void()> fn) {
  tasks.Start([fn = std::move(fn)] {
    try {
      fn();
    } catch (...) {
      // Each task guards its own faults; this keeps a stray one from ending the process.
    }
  });
}

void Controller::Impl::settle(const Event& mine) {
  if (submitting && submission == mine) submitting = false;
}

void Controller::Impl::create(api::Request req, Event mine) {
  // However the task ends, the submission is settled and whoever waits for it goes on.
  struct Settled {
    Impl& impl;
    Event mine;
    ~Settled() {
      {
        std::lock_guard l(impl.mu);
        impl.settle(mine);
      }
      mine.Close();
    }
  } settled{*this, mine};

  RunPtr run;
  try {
    if (!c.API || !c.NewEngine) return settleWith(errorView("", ErrInternal.text()), mine);
    Result<api::Created> created = request(req);
    if (!created) return settleWith(refusedView(created.error()), mine);
    std::unique_ptr<Engine> eng = c.NewEngine();
    if (!eng) return settleWith(errorView("", ErrInternal.text()), mine);
    run = std::make_shared<Run>(life.ctx(), *created, std::move(eng));
    // Shut down while the request was being created: end it at once, so that the
    // Console hears of it and no loop starts that nobody would end.
    if (!adopt(run, mine)) return endBy(run, kClosedByYou);
    follow(run);
  } catch (...) {
    recoverTo(run, mine);
  }
}

Result<api::Created> Controller::Impl::request(const api::Request& req) {
  CancelableContext ctx(life.ctx(), kCreateLimit, clock());
  Result<api::Created> created = c.API->Create(ctx, req);
  if (created && (created->SessionID.empty() || created->Token.empty()))
    return Fail(Wrapv(api::ErrServerError, "incomplete reply"));
  return created;
}

bool Controller::Impl::adopt(const RunPtr& run, const Event& mine) {
  std::lock_guard l(mu);
  if (!closed) cur = run;
  settle(mine);
  return !closed;
}

void Controller::Impl::follow(const RunPtr& run) {
  showFor(run, View{.Screen = kScreenWait, .Code = run->code, .OfficeOpen = true});
  spawn([this, run] {
    try {
      loop(run);
    } catch (...) {
      recoverTo(run, {});
    }
  });
}

}  // namespace tervan::session
