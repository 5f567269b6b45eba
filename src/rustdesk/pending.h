#pragma once
// The new scratch directories of sessions whose stop found a RustDesk running: kept in
// the state directory's kPendingScratchName for a recovery that finds none, which
// deletes them while they can still be the session's.
#include <string>
#include <vector>

#include "base/error.h"
#include "rustdesk/record.h"

namespace tervan::rustdesk {

// Whether b's scratch directories are young enough to be deleted (kScratchAge).
bool young(const breadcrumb& b);
// Deletes b's new scratch directories, newest first; each error added, the rest tried.
void removeNewScratch(const breadcrumb& b, std::vector<Error>& errs);
// Adds b's new scratch directories that are there now to the pending record.
Error keepScratchPending(const std::string& stateDir, const breadcrumb& b);
// Deletes the pending directories once no RustDesk runs, or drops the record when they
// can no longer be told to be the session's; errors are added to result.
void recoverPendingScratch(const std::string& stateDir, std::vector<Error>& result);

}  // namespace tervan::rustdesk
