#include "base/event.h"

#include <map>
#include <mutex>
#include <vector>

#include "base/sync.h"

namespace tervan {

struct Event::State {
  Mutex mu;
  bool closed = false;
  uint64_t next = 1;
  std::map<uint64_t, std::function<void()>> callbacks;
};

Event::Event() : s_(std::make_shared<State>()) {}

void Event::Close() const {
  std::map<uint64_t, std::function<void()>> run;
  {
    std::lock_guard lock(s_->mu);
    if (s_->closed) return;
    s_->closed = true;
    run.swap(s_->callbacks);
  }
  // Outside the lock: a callback may close other events or register on this one.
  for (auto& [ticket, fn] : run) fn();
}

bool Event::Closed() const {
  std::lock_guard lock(s_->mu);
  return s_->closed;
}

uint64_t Event::OnClose(std::function<void()> fn) const {
  {
    std::lock_guard lock(s_->mu);
    if (!s_->closed) {
      // Tickets start at 1, which leaves 0 to mean that nothing was registered.
      uint64_t t = s_->next++;
      s_->callbacks.emplace(t, std::move(fn));
      return t;
    }
  }
  fn();
  return 0;
}

void Event::Forget(uint64_t ticket) const {
  if (ticket == 0) return;
  std::lock_guard lock(s_->mu);
  s_->callbacks.erase(ticket);
}

void Event::Wait() const { WaitAny({*this}); }

namespace {

struct Waiter {
  Mutex mu;
  CondVar cv;
  bool woken = false;
  void Wake() {
    std::lock_guard lock(mu);
    woken = true;
    cv.notify_all();
  }
};

}  // namespace

size_t WaitAny(std::span<const Event> events) {
  auto w = std::make_shared<Waiter>();
  {
    OnAnyClose wake(events, [w] { w->Wake(); });
    std::unique_lock lock(w->mu);
    w->cv.wait(lock, [&] { return w->woken; });
  }
  return FirstClosed(events);  // one is: the waiter is woken only by a close
}

size_t FirstClosed(std::span<const Event> events) {
  for (size_t i = 0; i < events.size(); ++i)
    if (events[i].Closed()) return i;
  return events.size();
}

OnAnyClose::OnAnyClose(std::span<const Event> events, const std::function<void()>& fn) : events_(events) {
  tickets_.reserve(events.size());
  for (const auto& e : events) tickets_.push_back(e.OnClose(fn));
}

OnAnyClose::~OnAnyClose() {
  for (size_t i = 0; i < tickets_.size(); ++i) events_[i].Forget(tickets_[i]);
}

size_t WaitAny(std::initializer_list<Event> events) {
  return WaitAny(std::span<const Event>(events.begin(), events.size()));
}

}  // namespace tervan
