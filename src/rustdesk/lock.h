#pragma once
// The instance lock and the watchdog's start. The client holds an exclusive lock on
// byte 0 of `lock` in the state directory for its whole life; the watchdog (the
// same program with "--reap") waits for that lock and recovers once it gets it.
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// Ties the processes this client starts to its life (a kill-on-close job on
// Windows; failures there are skipped silently, as the watchdog's recovery covers
// them) and starts the watchdog from the running executable.
Error spawnReaper();
// The watchdog's start from `exe` with the single argument "--reap": detached, hidden,
// null standard streams, no inherited handle, never waited for. Environment and
// working directory are the client's unless env is given.
Error startReaper(const std::string& exe, const std::optional<std::vector<std::string>>& env = std::nullopt);

}  // namespace tervan::rustdesk
