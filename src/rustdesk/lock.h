#pragma once
// The instance lock. The client holds an exclusive lock on byte 0 of `lock` in the
// state directory for its whole life; the watchdog (rustdesk/watchdog.h) waits for
// that lock and recovers once it gets it.
#include <memory>
#include <string>

#include "base/error.h"

namespace tervan::rustdesk {

// A held instance lock. Release closes the lock file, which ends the lock; it runs
// once, whichever thread calls it first (normal end or signal path). Destroying an
// unreleased lock releases it.
class InstanceLock {
 public:
  InstanceLock(InstanceLock&&) noexcept;
  InstanceLock& operator=(InstanceLock&&) noexcept;
  ~InstanceLock();

  void Release();

  struct State;

 private:
  friend class lockAccess;
  explicit InstanceLock(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// Takes the instance lock of `stateDir` without waiting: the opening error as it
// came, or "already_open" (ErrInstanceAlreadyOpen) when the lock cannot be had at once.
Result<InstanceLock> Lock(const std::string& stateDir);
// The watchdog's half: waits for the lock as long as it takes.
Result<InstanceLock> waitLock(const std::string& stateDir);

}  // namespace tervan::rustdesk
