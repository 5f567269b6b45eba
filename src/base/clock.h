#pragma once
// Time from an injected clock: the real one in the product, a manual one in tests, so
// that poll intervals, expiry and waits are tested without real waiting.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

#include "base/event.h"

namespace tervan {

using Duration = std::chrono::nanoseconds;
using SysTime = std::chrono::sys_time<std::chrono::nanoseconds>;
using MonoTime = std::chrono::time_point<std::chrono::steady_clock, std::chrono::nanoseconds>;

using std::chrono_literals::operator""s;
using std::chrono_literals::operator""ms;
using std::chrono_literals::operator""min;
using std::chrono_literals::operator""h;

// A one-shot timer: its event closes when it fires. Destroying or stopping it
// before then releases it without firing.
class Timer {
 public:
  Timer() = default;
  Timer(Event fired, std::function<void()> stop) : fired_(std::move(fired)), stop_(std::move(stop)) {}
  Timer(Timer&& o) noexcept = default;
  Timer& operator=(Timer&& o) noexcept {
    Stop();
    fired_ = std::move(o.fired_);
    stop_ = std::move(o.stop_);
    return *this;
  }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() { Stop(); }

  const Event& event() const { return fired_; }
  void Stop() {
    if (stop_) std::exchange(stop_, nullptr)();
  }

 private:
  Event fired_;
  std::function<void()> stop_;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SysTime Now() const = 0;
  virtual MonoTime Mono() const = 0;
  // A timer firing after d (at once when d <= 0).
  virtual Timer After(Duration d) const = 0;

  static const Clock& Real();
};

// A clock that moves only when told. Timers fire inside Advance.
class ManualClock : public Clock {
 public:
  explicit ManualClock(SysTime start = SysTime(std::chrono::seconds(1'767'225'600)));
  ~ManualClock() override;

  SysTime Now() const override;
  MonoTime Mono() const override;
  Timer After(Duration d) const override;

  void Advance(Duration d);
  // Sets the wall clock by d, either way, as a time sync or a suspend does; the steady
  // clock and the timers do not move.
  void StepWall(Duration d);
  // Timers armed and not yet fired or stopped.
  size_t Pending() const;
  // Waits in real time (up to `limit`) until at least n timers are pending.
  bool AwaitPending(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  struct State;
  std::shared_ptr<State> s_;
};

}  // namespace tervan
