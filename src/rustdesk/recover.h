#pragma once
// Undoing a session: the engine's cleanup at every stop, and recovery after a
// crash, at the next start or in the watchdog (rustdesk/watchdog.h).
#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "rustdesk/workspace.h"

namespace tervan::rustdesk {

// Scratch directories are deleted only this soon after the run directory was made.
inline constexpr Duration kScratchAge = std::chrono::hours(3);

// Stops the session's processes, restores the guarded directories that hold our
// configuration, and, only when all of that succeeded, deletes the new scratch
// directories (no RustDesk anywhere, younger than kScratchAge) and the run
// directory. Returns every failure, in the order met. A zero upper bound is none.
std::vector<Error> cleanup(const std::string& stateDir, SysTime upper, const breadcrumb& b);

// Finishes an interrupted session from session.json and sweeps run directories
// that no kept breadcrumb names. The joined error of everything that went wrong.
Error Recover(const std::string& stateDir);

// Whether target lies strictly inside base (lexically; letter case ignored on Windows).
bool isUnder(const std::string& base, const std::string& target);

// "unsafe_ipc_dir" when path is a link (any reparse point on Windows); nothing for a
// missing path, a real directory or a path that cannot be examined.
Error checkScratch(const std::string& path);

// Replaceable for tests: whether any RustDesk runs.
extern std::function<bool()> othersRunningRef;
// Replaceable for tests: the wall clock used for the scratch age.
extern std::function<SysTime()> nowRef;

}  // namespace tervan::rustdesk
