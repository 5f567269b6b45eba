#pragma once
// The lock and the condition variable of this program: the standard ones, except on
// Windows.
//
// Threads on Windows: what was seen of mingw-w64's thread library (winpthreads) and its
// libstdc++ under Wine, and what this program does instead. Other places point here.
//
// - Its condition variable (under std::condition_variable) was seen wedged for good:
//   after a timed wait had run out beside a notify, every wait on it blocked at an
//   internal gate. On Windows the lock and the condition variable below are the
//   system's own (a slim reader/writer lock and its condition variable), so that no
//   wait of this program rests on that library, and a wait sleeps until it is
//   notified (or its time runs out), with no look of its own in between.
// - It recycles a detached thread's bookkeeping while that thread is still ending, and
//   a thread made at that moment was seen never to run at all. So no thread is
//   detached on Windows: each is owned by a TaskGroup (base/tasks.h), which joins it
//   once finished; startDetached (base/detached.h) keeps one for the whole process.
// - A stop_callback ending beside request_stop waits on libstdc++'s semaphore, whose
//   wake-up was seen lost, which left a join waiting for good. A thread that another
//   ends and joins is ended through an Event, not a stop_token.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tervan {

#ifndef _WIN32

using Mutex = std::mutex;
using CondVar = std::condition_variable;

#else

class Mutex {
 public:
  constexpr Mutex() noexcept = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() noexcept;
  bool try_lock() noexcept;
  void unlock() noexcept;

 private:
  friend class CondVar;
  void* srw_ = nullptr;  // an SRWLOCK: one pointer, zero when free
};

class CondVar {
 public:
  constexpr CondVar() noexcept = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void notify_one() noexcept;
  void notify_all() noexcept;

  void wait(std::unique_lock<Mutex>& lk) { (void)sleep(lk, kForever); }
  template <class Pred>
  void wait(std::unique_lock<Mutex>& lk, Pred pred) {
    while (!pred()) wait(lk);
  }

  template <class C, class D>
  std::cv_status wait_until(std::unique_lock<Mutex>& lk, const std::chrono::time_point<C, D>& t) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(t - C::now());
    if (left.count() <= 0) return std::cv_status::timeout;
    // A limit beyond what a Win32 wait takes is cut; the caller looks again, as after
    // any early wake-up.
    constexpr long long kLongest = 0x7FFFFFFELL;
    (void)sleep(lk, static_cast<unsigned long>(left.count() < kLongest ? left.count() : kLongest));
    return C::now() < t ? std::cv_status::no_timeout : std::cv_status::timeout;
  }
  template <class C, class D, class Pred>
  bool wait_until(std::unique_lock<Mutex>& lk, const std::chrono::time_point<C, D>& t, Pred pred) {
    while (!pred())
      if (wait_until(lk, t) == std::cv_status::timeout) return pred();
    return true;
  }
  template <class R, class P>
  std::cv_status wait_for(std::unique_lock<Mutex>& lk, const std::chrono::duration<R, P>& d) {
    return wait_until(lk, std::chrono::steady_clock::now() + d);
  }
  template <class R, class P, class Pred>
  bool wait_for(std::unique_lock<Mutex>& lk, const std::chrono::duration<R, P>& d, Pred pred) {
    return wait_until(lk, std::chrono::steady_clock::now() + d, std::move(pred));
  }

 private:
  static constexpr unsigned long kForever = 0xFFFFFFFFUL;  // INFINITE
  // Releases lk's lock, sleeps until notified or ms have passed, takes it again;
  // whether it was woken before the time ran out.
  bool sleep(std::unique_lock<Mutex>& lk, unsigned long ms);

  void* cv_ = nullptr;  // a CONDITION_VARIABLE: one pointer, zero when new
};

#endif

}  // namespace tervan
