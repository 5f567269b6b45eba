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
  std::vector<uint64_t> tickets;
  tickets.reserve(events.size());
  for (const auto& e : events) tickets.push_back(e.OnClose([w] { w->Wake(); }));
  {
    std::unique_lock lock(w->mu);
    w->cv.wait(lock, [&] { return w->woken; });
  }
  for (size_t i = 0; i < events.size(); ++i) events[i].Forget(tickets[i]);
  for (size_t i = 0; i < events.size(); ++i)
    if (events[i].Closed()) return i;
  return 0;  // unreachable: the waiter is woken only by a close
}

size_t WaitAny(std::initializer_list<Event> events) {
  return WaitAny(std::span<const Event>(events.begin(), events.size()));
}

}  // namespace tervan
