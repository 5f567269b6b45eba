#pragma once
// The condition variable of this program: std::condition_variable, except on Windows.
//
// mingw-w64's std::condition_variable (winpthreads) was seen wedged for good under
// Wine: once a timed wait had run out beside a notify, every later wait on it blocked
// at an internal gate whatever its limit, and the waiter never saw the state it waited
// for. The Windows one here gives each wait a Win32 event of its own.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tervan {

#ifndef _WIN32

using CondVar = std::condition_variable;

#else

class CondVar {
 public:
  CondVar();
  ~CondVar();
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void notify_one() noexcept;
  void notify_all() noexcept;

  void wait(std::unique_lock<std::mutex>& lk) { (void)sleep(lk, kForever); }
  template <class Pred>
  void wait(std::unique_lock<std::mutex>& lk, Pred pred) {
    while (!pred()) wait(lk);
  }

  template <class C, class D>
  std::cv_status wait_until(std::unique_lock<std::mutex>& lk, const std::chrono::time_point<C, D>& t) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(t - C::now());
    if (left.count() <= 0) return std::cv_status::timeout;
    // A limit beyond what a Win32 wait takes is cut; the caller looks again, as after
    // any early wake-up.
    constexpr long long kLongest = 0x7FFFFFFELL;
    if (sleep(lk, static_cast<unsigned long>(left.count() < kLongest ? left.count() : kLongest)))
      return std::cv_status::no_timeout;
    return C::now() < t ? std::cv_status::no_timeout : std::cv_status::timeout;
  }
  template <class C, class D, class Pred>
  bool wait_until(std::unique_lock<std::mutex>& lk, const std::chrono::time_point<C, D>& t, Pred pred) {
    while (!pred())
      if (wait_until(lk, t) == std::cv_status::timeout) return pred();
    return true;
  }
  template <class R, class P>
  std::cv_status wait_for(std::unique_lock<std::mutex>& lk, const std::chrono::duration<R, P>& d) {
    return wait_until(lk, std::chrono::steady_clock::now() + d);
  }
  template <class R, class P, class Pred>
  bool wait_for(std::unique_lock<std::mutex>& lk, const std::chrono::duration<R, P>& d, Pred pred) {
    return wait_until(lk, std::chrono::steady_clock::now() + d, std::move(pred));
  }

 private:
  static constexpr unsigned long kForever = 0xFFFFFFFFUL;  // INFINITE
  // Unlocks lk, sleeps until notified or ms have passed, locks lk again; whether it
  // was notified.
  bool sleep(std::unique_lock<std::mutex>& lk, unsigned long ms);

  struct State;
  std::unique_ptr<State> s_;
};

#endif

}  // namespace tervan
