#pragma once
// The watchdog: the client's own program started with its flag (kReapFlag), which
// waits for the instance lock, gets it once the client has ended, and finishes what
// the client left undone. The command line reads the flag; the shell's `reaper` runs
// `Reap`.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"

namespace tervan::rustdesk {

// The watchdog's flag, without its dashes: startReaper passes it with two, and the
// command line accepts one or two, as for every flag.
inline constexpr std::string_view kReapFlag = "reap";

// Ties the processes this client starts to its life (a kill-on-close job on
// Windows; failures there are skipped silently, as the watchdog's recovery covers
// them) and starts the watchdog from the running executable.
Error spawnReaper();
// The watchdog's start from `exe` with the single argument "--" + kReapFlag: detached,
// hidden, null standard streams, no inherited handle, never waited for. Environment
// and working directory are the client's unless env is given.
Error startReaper(const std::string& exe, const std::optional<std::vector<std::string>>& env = std::nullopt);

// How long the watchdog keeps at a recovery that fails. What makes one fail often
// passes within a minute or two (a file held by a scanner, a RustDesk still ending),
// while the next start of the client, which would try again, may never come.
struct reapPatience {
  Duration firstPause = 2s;  // doubled after each failed try, up to longestPause
  Duration longestPause = 20s;
  Duration limit = 2min;  // no try begins later than this after the first
  const Clock* clock = &Clock::Real();
};

// The watchdog's work: waits for the instance lock, recovers, runs `alsoHeld` (what
// else needs the lock held) once, and tries a failed recovery again after pauses
// until it succeeds or the patience is spent. The lock is let go during each pause:
// a client started meanwhile takes it, recovers at its start and has a watchdog of
// its own, and this one then leaves. The error of the last try.
Error Reap(const std::string& stateDir, const std::function<void()>& alsoHeld = {}, const reapPatience& patience = {});

}  // namespace tervan::rustdesk
