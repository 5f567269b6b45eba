#include "base/sync.h"

#include <windows.h>

namespace tervan {

static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));

namespace {

PSRWLOCK srw(void*& p) { return reinterpret_cast<PSRWLOCK>(&p); }
PCONDITION_VARIABLE cond(void*& p) { return reinterpret_cast<PCONDITION_VARIABLE>(&p); }

}  // namespace

void Mutex::lock() noexcept { AcquireSRWLockExclusive(srw(srw_)); }
bool Mutex::try_lock() noexcept { return TryAcquireSRWLockExclusive(srw(srw_)) != 0; }
void Mutex::unlock() noexcept { ReleaseSRWLockExclusive(srw(srw_)); }

void CondVar::notify_one() noexcept { WakeConditionVariable(cond(cv_)); }
void CondVar::notify_all() noexcept { WakeAllConditionVariable(cond(cv_)); }

bool CondVar::sleep(std::unique_lock<Mutex>& lk, unsigned long ms) {
  // The lock is given up and taken again by the system, so lk still owns it after.
  return SleepConditionVariableSRW(cond(cv_), srw(lk.mutex()->srw_), ms, 0) != 0;
}

}  // namespace tervan
