#pragma once
// Undoing a session: the engine's cleanup at every stop, and recovery after a
// crash, at the next start or in the watchdog (rustdesk/watchdog.h).
#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "rustdesk/process.h"
#include "rustdesk/record.h"

namespace tervan::rustdesk {

// Scratch directories are deleted only this soon after the run directory was made.
inline constexpr Duration kScratchAge = std::chrono::hours(3);


// What undoing a session asks of the machine: its processes, whether any RustDesk runs,
// and the wall clock (for the scratch age). The machine's own unless a test passes others.
struct RecoverySettings {
  processTable* processes = &machineProcesses();
  std::function<bool()> othersRunning = rustdesk::othersRunning;
  const Clock* clock = &Clock::Real();
};

// Where the processes of the recorded session run from: the run directory and the
// kill directories.
sessionScope scopeOf(const breadcrumb& b);

// Who undoes the session: the engine at its stop, which has been there the whole
// time, or recovery after a crash, which finds what happened since.
enum class ending { stop, recovery };

// Stops the session's processes, restores the guarded directories, and, only when all
// of that succeeded, deletes the new scratch directories (no RustDesk anywhere; in
// recovery only while younger than kScratchAge) and the run directory. Returns every
// failure, in the order met.
// A RustDesk that lives on and may be the session's holds everything back, since it
// could still save over a restored folder; one that cannot be the session's holds
// back only the scratch directories, which then wait in kPendingScratchName.
// A stop puts every guarded directory back whole, and records first that it owes
// that (configStage::restoring), so that recovery finishes a stop cut short.
std::vector<Error> cleanup(const std::string& stateDir, const breadcrumb& b, ending how, const RecoverySettings& s);
// cleanup, and once it is complete the removal of session.json: every failure, in order.
std::vector<Error> undo(const std::string& stateDir, const breadcrumb& b, ending how, const RecoverySettings& s);

// Finishes an interrupted session from session.json and sweeps run directories
// that no kept breadcrumb names. The joined error of everything that went wrong.
Error Recover(const std::string& stateDir, const RecoverySettings& s = {});

// Whether target lies strictly inside base (lexically; letter case ignored on Windows).
bool isUnder(const std::string& base, const std::string& target);

// "unsafe_ipc_dir" when path is a link (any reparse point on Windows); nothing for a
// missing path, a real directory or a path that cannot be examined.
Error checkScratch(const std::string& path);
// The scratch entry that cleanup will go by for dir, taken before the session:
// checkScratch's error, else whether something of that name is there now (then it is
// never deleted). An error too when that cannot be told: recorded as new, a directory
// that was there would be deleted at the end.
Result<scratchDir> scratchEntry(const std::string& dir);

}  // namespace tervan::rustdesk
