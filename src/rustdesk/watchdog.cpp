#include "rustdesk/watchdog.h"

#include "rustdesk/lock.h"
#include "rustdesk/recover.h"
#include "sys/process.h"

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
  return sys::StartDetached(exe, {"--reap"}, env);
}

Error Reap(const std::string& stateDir, const std::function<void()>& alsoHeld) {
  auto lock = waitLock(stateDir);
  if (!lock) return lock.error();
  Error err = Recover(stateDir);
  if (alsoHeld) alsoHeld();
  lock->Release();
  return err;
}

}  // namespace tervan::rustdesk
