/*
 * A context ends once, through End, whether by cancel, deadline or its parent, and the first
 * reason to arrive is kept. A child registers a callback on its parent's event and, with a
 * timeout, another on a timer's event; ending it undoes the registration and stops the timer.
 */
#include "base/context.h"
#include "base/sync.h"

#include <mutex>

namespace tervan {

const Error ErrCanceled = Error::New("context canceled");
const Error ErrDeadlineExceeded = Error::New("context deadline exceeded");

struct Context::Node {
  Event done;
  Mutex mu;
  Error err;
  Event parent_done;
  uint64_t parent_ticket = 0;
  Timer deadline;

  void End(const Error& why) {
    Timer timer;
    uint64_t ticket;
    {
      std::lock_guard lock(mu);
      if (err) return;
      err = why;
      timer = std::move(deadline);
      ticket = parent_ticket;
    }
    done.Close();
    parent_done.Forget(ticket);
    timer.Stop();
  }
};

Context Context::Background() {
  static const auto node = std::make_shared<Node>();
  return Context(node);
}

const Event& Context::Done() const { return n_->done; }

Error Context::Err() const {
  std::lock_guard lock(n_->mu);
  return n_->err;
}

CancelableContext::CancelableContext(const Context& parent) : ctx_(Context::Background()) {
  auto n = std::make_shared<Context::Node>();
  ctx_ = Context(n);
  n->parent_done = parent.Done();
  std::weak_ptr<Context::Node> weak = n;
  Context p = parent;
  uint64_t t = parent.AfterDone([weak, p] {
    if (auto c = weak.lock()) c->End(p.Err() ? p.Err() : ErrCanceled);
  });
  std::lock_guard lock(n->mu);
  // If the parent was already done, the callback ran at once and set err, so there is no ticket to
  // keep. That is also why mu is not held across AfterDone: End locks it.
  if (!n->err) n->parent_ticket = t;
}

CancelableContext::CancelableContext(const Context& parent, Duration timeout, const Clock& clock)
    : CancelableContext(parent) {
  auto n = ctx_.n_;
  {
    // Ended with its parent already: no timer is armed, not even for a moment (a
    // manual clock's waiter would count it as pending).
    std::lock_guard lock(n->mu);
    if (n->err) return;
  }
  Timer t = clock.After(timeout);
  std::weak_ptr<Context::Node> weak = n;
  t.event().OnClose([weak] {
    if (auto c = weak.lock()) c->End(ErrDeadlineExceeded);
  });
  std::lock_guard lock(n->mu);
  // If the child ended meanwhile, t keeps the timer and stops it on return, after the lock is
  // released.
  if (!n->err) n->deadline = std::move(t);
}

CancelableContext::~CancelableContext() {
  if (ctx_.n_) Cancel();
}

void CancelableContext::Cancel() const { ctx_.n_->End(ErrCanceled); }

Error Sleep(const Context& ctx, Duration d, const Clock& clock) {
  Timer t = clock.After(d);
  WaitAny({t.event(), ctx.Done()});
  // When both have happened, the elapsed timer wins and no error is returned.
  if (t.event().Closed()) return {};
  return ctx.Err();
}

}  // namespace tervan
