#include "base/condvar.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace tervan {

// The waiters in the order they came, each by its own event; a notify sets and removes
// them. Guarded by a slim lock of the system's, not by winpthreads.
struct CondVar::State {
  SRWLOCK lock = SRWLOCK_INIT;
  std::vector<HANDLE> waiters;
};

namespace {

class Guard {
 public:
  explicit Guard(SRWLOCK& l) : l_(l) { AcquireSRWLockExclusive(&l_); }
  ~Guard() { ReleaseSRWLockExclusive(&l_); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  SRWLOCK& l_;
};

}  // namespace

CondVar::CondVar() : s_(std::make_unique<State>()) {}
CondVar::~CondVar() = default;

void CondVar::notify_one() noexcept {
  Guard g(s_->lock);
  if (s_->waiters.empty()) return;
  SetEvent(s_->waiters.front());
  s_->waiters.erase(s_->waiters.begin());
}

void CondVar::notify_all() noexcept {
  Guard g(s_->lock);
  for (HANDLE h : s_->waiters) SetEvent(h);
  s_->waiters.clear();
}

bool CondVar::sleep(std::unique_lock<std::mutex>& lk, unsigned long ms) {
  HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!ev) {
    // No event to wait on: a short nap stands for the wait, as an early wake-up would.
    lk.unlock();
    Sleep(std::min(ms, 10UL));
    lk.lock();
    return true;
  }
  {
    // Listed before the caller's lock goes: a notify made after the caller changed its
    // state under that lock finds this waiter.
    Guard g(s_->lock);
    try {
      s_->waiters.push_back(ev);
    } catch (...) {
      CloseHandle(ev);
      throw;
    }
  }
  lk.unlock();
  DWORD r = WaitForSingleObject(ev, ms);
  lk.lock();
  bool notified = r == WAIT_OBJECT_0;
  {
    Guard g(s_->lock);
    auto it = std::find(s_->waiters.begin(), s_->waiters.end(), ev);
    if (it != s_->waiters.end()) s_->waiters.erase(it);
    else notified = true;  // a notify took it off the list as the time ran out: it counts
  }
  CloseHandle(ev);
  return notified;
}

}  // namespace tervan
