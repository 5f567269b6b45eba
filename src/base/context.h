#pragma once
// Cancellation context: a token that can be cancelled and may carry a deadline.
// Children end with their parent. Every blocking operation takes one and returns
// promptly, with Err(), once it is done.
#include <functional>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "base/error.h"
#include "base/event.h"

namespace tervan {

extern const Error ErrCanceled;          // "context canceled"
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"

class Context {
 public:
  // A context that is never done.
  static Context Background();

  // Closed when the context is cancelled or its deadline passes.
  const Event& Done() const;
  // Empty while the context is live; ErrCanceled or ErrDeadlineExceeded after.
  Error Err() const;
  bool IsDone() const { return Done().Closed(); }
  // Runs fn once when the context ends (at once if it has); used to abort I/O in flight.
  // The returned ticket is passed to Forget when the operation finishes first.
  uint64_t AfterDone(std::function<void()> fn) const { return Done().OnClose(std::move(fn)); }
  void Forget(uint64_t ticket) const { Done().Forget(ticket); }

  struct Node;

 private:
  friend class CancelableContext;
  explicit Context(std::shared_ptr<Node> n) : n_(std::move(n)) {}
  std::shared_ptr<Node> n_;
};

// A child context with its cancel operation. Destroying it cancels the child,
// which releases its registration with the parent.
class CancelableContext {
 public:
  explicit CancelableContext(const Context& parent);
  CancelableContext(const Context& parent, Duration timeout, const Clock& clock);
  CancelableContext(CancelableContext&&) noexcept = default;
  CancelableContext& operator=(CancelableContext&&) noexcept = default;
  ~CancelableContext();

  const Context& ctx() const { return ctx_; }
  operator const Context&() const { return ctx_; }
  void Cancel() const;

 private:
  Context ctx_;
};

// Waits for d on the clock or until ctx ends; the context's error if it ended first.
Error Sleep(const Context& ctx, Duration d, const Clock& clock = Clock::Real());

}  // namespace tervan
