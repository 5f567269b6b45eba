#include "rustdesk/watchdog.h"

#include <algorithm>

#include "rustdesk/lock.h"
#include "rustdesk/recover.h"
#include "sys/process/process.h"

namespace tervan::rustdesk {

Error spawnReaper() {
  // Without the job a crash leaves RustDesk running until the watchdog's recovery
  // stops it by path and time, so a failure here does not stop the start.
  (void)sys::TieChildrenToLife();
  auto exe = sys::ExecutablePath();
  if (!exe) return exe.error();
  return startReaper(*exe);
}

Error startReaper(const std::string& exe, const std::optional<std::vector<std::string>>& env) {
  return sys::StartDetached(exe, {"--" + std::string(kReapFlag)}, env);
}

Error Reap(const std::string& stateDir, const std::function<void()>& alsoHeld, const reapPatience& patience) {
  auto lock = waitLock(stateDir);
  if (!lock) return lock.error();
  const Clock& clock = *patience.clock;
  const MonoTime last = clock.Mono() + patience.limit;
  Error err = Recover(stateDir);
  if (alsoHeld) alsoHeld();
  for (Duration pause = patience.firstPause; err && clock.Mono() + pause <= last;
       pause = std::min(pause * 2, patience.longestPause)) {
    // Not held while nothing is done: a client started now would otherwise be told
    // that it is already open for as long as this waits. Every try is made under it.
    lock->Release();
    Timer wait = clock.After(pause);
    wait.event().Wait();
    auto again = Lock(stateDir);
    // A client holds it now (or another watchdog): that one recovers in its turn.
    if (!again) break;
    *lock = std::move(*again);
    err = Recover(stateDir);
  }
  lock->Release();
  return err;
}

}  // namespace tervan::rustdesk
