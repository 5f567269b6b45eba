#include "base/clock.h"

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/detached.h"
#include "base/sync.h"

namespace tervan {

namespace {

// Due timers keyed by deadline; shared by the real clock's service thread and the
// manual clock.
struct TimerQueue {
  // A multimap, since several timers may share a deadline; equal ones stay in the order they were
  // armed.
  std::multimap<MonoTime, std::pair<uint64_t, Event>> due;
  uint64_t next = 1;

  uint64_t Add(MonoTime at, Event e) {
    uint64_t id = next++;
    due.emplace(at, std::make_pair(id, std::move(e)));
    return id;
  }
  void Remove(uint64_t id) {
    for (auto it = due.begin(); it != due.end(); ++it)
      if (it->second.first == id) {
        due.erase(it);
        return;
      }
  }
  // A deadline equal to now counts as due. The events are handed back unclosed so that the caller
  // can drop its lock first.
  std::vector<Event> TakeDue(MonoTime now) {
    std::vector<Event> fired;
    while (!due.empty() && due.begin()->first <= now) {
      fired.push_back(std::move(due.begin()->second.second));
      due.erase(due.begin());
    }
    return fired;
  }
};

MonoTime SteadyNow() {
  return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

// One thread serves every real timer. It is never joined: it lives as long as the
// process, so that no timer can outlive its service during exit.
class TimerService {
 public:
  static TimerService& Get() {
    static TimerService* s = new TimerService();
    return *s;
  }

  Timer After(Duration d) {
    Event e;
    if (d <= Duration::zero()) {
      e.Close();
      return Timer(e, nullptr);
    }
    uint64_t id;
    {
      std::lock_guard lock(mu_);
      id = q_.Add(SteadyNow() + d, e);
    }
    cv_.notify_one();
    return Timer(e, [this, id] {
      std::lock_guard lock(mu_);
      q_.Remove(id);
    });
  }

 private:
  TimerService() { startDetached([this] { Run(); }); }

  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (q_.due.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto at = q_.due.begin()->first;
      if (SteadyNow() < at) {
        cv_.wait_until(lock, std::chrono::steady_clock::time_point(
                                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     at.time_since_epoch())));
        continue;
      }
      auto fired = q_.TakeDue(SteadyNow());
      lock.unlock();
      for (auto& e : fired) e.Close();
      lock.lock();
    }
  }

  Mutex mu_;
  CondVar cv_;
  TimerQueue q_;
};

class RealClock : public Clock {
 public:
  SysTime Now() const override {
    return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now());
  }
  MonoTime Mono() const override { return SteadyNow(); }
  Timer After(Duration d) const override { return TimerService::Get().After(d); }
};

}  // namespace

const Clock& Clock::Real() {
  static const RealClock c;
  return c;
}

struct ManualClock::State {
  mutable Mutex mu;
  mutable CondVar changed;
  SysTime wall;
  MonoTime mono;
  TimerQueue q;
};

ManualClock::ManualClock(SysTime start) : s_(std::make_shared<State>()) {
  s_->wall = start;
  s_->mono = MonoTime(std::chrono::hours(1));
}

ManualClock::~ManualClock() = default;

SysTime ManualClock::Now() const {
  std::lock_guard lock(s_->mu);
  return s_->wall;
}

MonoTime ManualClock::Mono() const {
  std::lock_guard lock(s_->mu);
  return s_->mono;
}

Timer ManualClock::After(Duration d) const {
  Event e;
  if (d <= Duration::zero()) {
    e.Close();
    return Timer(e, nullptr);
  }
  uint64_t id;
  {
    std::lock_guard lock(s_->mu);
    id = s_->q.Add(s_->mono + d, e);
  }
  s_->changed.notify_all();
  // Weak, so that a timer outliving its clock neither keeps the state alive nor touches freed
  // memory when stopped.
  std::weak_ptr<State> weak = s_;
  return Timer(e, [weak, id] {
    if (auto s = weak.lock()) {
      std::lock_guard lock(s->mu);
      s->q.Remove(id);
      s->changed.notify_all();
    }
  });
}

// With timers due in 3 s and 5 s, advancing by 4 s takes the first and leaves the second 1 s to
// go. Both times move before any event closes, so a callback reads the new time and a timer it
// arms counts from there.
void ManualClock::Advance(Duration d) {
  std::vector<Event> fired;
  {
    std::lock_guard lock(s_->mu);
    s_->wall += d;
    s_->mono += d;
    fired = s_->q.TakeDue(s_->mono);
  }
  s_->changed.notify_all();
  for (auto& e : fired) e.Close();
}

void ManualClock::StepWall(Duration d) {
  {
    std::lock_guard lock(s_->mu);
    s_->wall += d;
  }
  s_->changed.notify_all();
}

size_t ManualClock::Pending() const {
  std::lock_guard lock(s_->mu);
  return s_->q.due.size();
}

bool ManualClock::AwaitPending(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(s_->mu);
  return s_->changed.wait_for(lock, limit, [&] { return s_->q.due.size() >= n; });
}

}  // namespace tervan
