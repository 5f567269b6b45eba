#pragma once
// The watchdog: the client's own program started with "--reap", which waits for the
// instance lock, gets it once the client has ended, and finishes what the client
// left undone. Its flag is read by the command line; the shell's `reaper` runs `Reap`.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tervan::rustdesk {

// Ties the processes this client starts to its life (a kill-on-close job on
// Windows; failures there are skipped silently, as the watchdog's recovery covers
// them) and starts the watchdog from the running executable.
Error spawnReaper();
// The watchdog's start from `exe` with the single argument "--reap": detached, hidden,
// null standard streams, no inherited handle, never waited for. Environment and
// working directory are the client's unless env is given.
Error startReaper(const std::string& exe, const std::optional<std::vector<std::string>>& env = std::nullopt);

// The watchdog's work: waits for the instance lock, recovers, runs `alsoHeld` (what
// else needs the lock held), releases.
Error Reap(const std::string& stateDir, const std::function<void()>& alsoHeld = {});

}  // namespace tervan::rustdesk
