// The loop that follows one run: polls the Console, starts RustDesk when the
// technician is ready, and watches what ends a live session.
#include <algorithm>
#include <utility>

#include "api/errors.h"
#include "base/rfc3339.h"
#include "rustdesk/errors.h"
#include "session/controller_impl.h"
#include "sys/time/localtime.h"

namespace tervan::session {

namespace {

constexpr Duration kDefaultLength = 1h;
constexpr Duration kMaxLength = 2h;  // counted from going live
constexpr int kFailureLimit = 6;
constexpr Duration kMinSilence = 30s;

// The Console's expiry when it lies ahead, else the default length; never beyond the
// maximum length from now.
ZonedTime expiry(const api::Status& st, SysTime now) {
  ZonedTime expires = sys::Local(now + kDefaultLength);
  if (st.ExpiresAt && st.ExpiresAt->t > now) expires = *st.ExpiresAt;
  if (expires.t > now + kMaxLength) expires = sys::Local(now + kMaxLength);
  return expires;
}

}  // namespace

Duration silence(Duration poll) { return std::max(kMinSilence, 3 * poll); }

struct Controller::Impl::LoopState {
  Timer poll;
  Timer expiry;  // never fires until armed at going live
  Event exited;
  bool watchExit = true;
  MonoTime lastSuccess{};
  int failures = 0;
  bool offlineShown = false;

  // Whether a live session has gone too long without the Console.
  bool silent(Duration poll, MonoTime now) const {
    return failures >= kFailureLimit || now - lastSuccess >= silence(poll);
  }
};

bool Controller::Impl::isStarted(const Run& r) {
  std::lock_guard l(mu);
  return r.started;
}

void Controller::Impl::loop(const RunPtr& run) {
  spawn([run] {
    try {
      // Warm-up only: Start repeats whatever is still missing and reports its own errors.
      (void)run->eng->Prepare(run->ctx());
    } catch (...) {
    }
  });

  LoopState s;
  s.poll = clock().After(Duration::zero());
  s.exited = run->eng->Exited();
  s.lastSuccess = clock().Mono();
  const Event never;

  for (;;) {
    // In this order, so that a cancellation wins over anything ready with it.
    size_t got =
        WaitAny({run->ctx().Done(), s.expiry.event(), s.watchExit ? s.exited : never, s.poll.event()});
    switch (got) {
      case 0:  // whoever cancelled is ending the run
        return;
      case 1:
        return expire(run);
      case 2:
        if (isStarted(*run)) return fail(run, rustdesk::ErrRustDeskExited);
        // An exit before going live tells nothing about this session: forget it.
        s.watchExit = false;
        s.poll = clock().After(Duration::zero());
        break;
      default:
        if (pastShownEnd(*run)) return expire(run);
        if (!poll(run, s)) return;
    }
  }
}

void Controller::Impl::expire(const RunPtr& run) {
  end(run, {kStopped, kLocalExpiry, endView(run, kExpired)});
}

// The expiry timer runs on the steady clock, so that setting the wall clock back
// never lengthens a session; but the wall clock can also run ahead of it (a time
// correction, a suspend where the steady clock stops), and the user was shown the
// end as a wall time. Checked before each poll, so the Console is not asked again.
bool Controller::Impl::pastShownEnd(const Run& r) {
  SysTime now = clock().Now();
  std::lock_guard l(mu);
  return r.started && now >= r.expires.t;
}

// One status poll; false when the loop is over.
bool Controller::Impl::poll(const RunPtr& run, LoopState& s) {
  Result<api::Status> st = c.API->Get(run->ctx(), run->id, run->token);
  if (run->ctx().IsDone()) return false;
  if (!st) return failedPoll(run, st.error(), s);

  s.lastSuccess = clock().Mono();
  if (st->Terminal() || (st->State == api::kStatePending && isStarted(*run))) {
    terminal(run, *st);
    return false;
  }
  return ongoing(run, *st, s);
}

// A refused token ends the run at once, and a live session ends once the Console has
// been silent too long; otherwise the run waits for the Console, shown offline once
// per streak of failures.
bool Controller::Impl::failedPoll(const RunPtr& run, const Error& err, LoopState& s) {
  if (err.Is(api::ErrUnauthorized)) {
    end(run, {"", "", errorView(run->code, api::ErrUnauthorized.text())});
    return false;
  }
  ++s.failures;
  if (isStarted(*run) && s.silent(run->poll, clock().Mono())) {
    end(run, {kStopped, kConsoleUnreachable, errView(run, kConsoleUnreachable)});
    return false;
  }
  if (!s.offlineShown) refresh(run, true);
  s.offlineShown = true;
  s.poll = clock().After(run->poll);
  return true;
}

// A status that keeps the run open: waiting, a technician who took it, or the live
// session going on.
bool Controller::Impl::ongoing(const RunPtr& run, const api::Status& st, LoopState& s) {
  auto [tech, started] = noteTechnician(*run, st);
  if (st.State == api::kStateActive && !started) {
    showFor(run, View{.Screen = kScreenConnecting, .Code = run->code, .Technician = tech});
    if (!st.Start) return pollAgain(run, s);
    if (!goLive(run, st, s)) return false;
    started = true;
  }
  if (started && !run->reported) reportStarted(*run);

  if (st.State == api::kStatePending)
    showFor(run, View{.Screen = kScreenWait, .Code = run->code, .OfficeOpen = st.OfficeOpen});
  else
    refresh(run, false);
  return pollAgain(run, s);
}

// An empty name keeps the last one the Console gave.
std::pair<std::string, bool> Controller::Impl::noteTechnician(Run& r, const api::Status& st) {
  std::lock_guard l(mu);
  if (!st.Technician.empty()) r.tech = st.Technician;
  return {r.tech, r.started};
}

// Starts RustDesk for the status's order; false when the run is over.
bool Controller::Impl::goLive(const RunPtr& run, const api::Status& st, LoopState& s) {
  auto order = rustdesk::ParseStart(st.Start->Relay, st.Start->Key, st.Start->Password);
  if (!order) {
    fail(run, order.error());
    return false;
  }
  Result<std::string> id = run->eng->Start(run->ctx(), *order);
  if (run->ctx().IsDone()) return false;
  if (!id || id->empty()) {
    fail(run, id ? Wrapv(rustdesk::ErrIDUnavailable, "empty ID") : id.error());
    return false;
  }

  SysTime now = clock().Now();
  ZonedTime expires = expiry(st, now);
  {
    std::lock_guard l(mu);
    // An end that began while Start returned keeps the run as it found it.
    if (run->ending) return false;
    run->started = true;
    run->rdID = *id;
    run->startAt = now;
    run->expires = expires;
  }
  s.expiry = clock().After(expires.t - clock().Now());
  return true;
}

// Until the Console takes it once; tried again after each later successful poll.
void Controller::Impl::reportStarted(Run& r) {
  Error err = c.API->Send(r.ctx(), r.id, r.token, api::Report{.Status = kStarted, .RustDeskID = r.rdID});
  r.reported = !err;
}

// After a poll that the Console answered: the next one an interval from now, and the
// failure streak is over.
bool Controller::Impl::pollAgain(const RunPtr& run, LoopState& s) {
  s.poll = clock().After(run->poll);
  s.offlineShown = false;
  s.failures = 0;
  return true;
}

void Controller::Impl::refresh(const RunPtr& run, bool offline) {
  View v;
  {
    std::lock_guard l(mu);
    if (run->started) {
      v = View{.Screen = kScreenLive,
               .Code = run->code,
               .Technician = run->tech,
               .ExpiresAt = FormatRFC3339(run->expires),
               .StartedAt = sys::FormatRFC3339Local(run->startAt)};
    } else {
      v = view;
    }
  }
  v.Offline = offline;
  showFor(run, v);
}

void Controller::Impl::terminal(const RunPtr& run, const api::Status& st) {
  if (isStarted(*run))
    return end(run, {kStopped, "", endView(run, st.State == api::kStateExpired ? kExpired : kTechnicianClosed)});
  if (st.State == api::kStateExpired || st.State == api::kStateClosed)
    return end(run, {"", "", View{.Screen = kScreenNone, .Code = run->code}});
  end(run, {"", "", errorView(run->code, kFailed)});
}

}  // namespace tervan::session
