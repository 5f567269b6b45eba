#pragma once
// The new scratch directories of sessions whose stop found a RustDesk running: kept in
// the state directory's kPendingScratchName for a recovery that finds none, which
// deletes them while they are still the folders the session made.
#include <string>
#include <vector>

#include "base/error.h"
#include "rustdesk/record.h"
#include "rustdesk/recover.h"

namespace tervan::rustdesk {

// Whether b's scratch directories are young enough at `now` to be deleted (kScratchAge).
bool young(const breadcrumb& b, SysTime now);
// Deletes b's new scratch directories, newest first; each error added, the rest tried.
void removeNewScratch(const breadcrumb& b, std::vector<Error>& errs);
// Adds b's new scratch directories that are there now to the pending record, each with
// its identity and the digest of its listing, the record stamped with `now`.
Error keepScratchPending(const std::string& stateDir, const breadcrumb& b, SysTime now);
// Drops the pending entries for the directories of scratch: a session that has recorded
// them decides about them from then on. Called once its record is written.
Error takeOverPending(const std::string& stateDir, const std::vector<scratchDir>& scratch);
// Once no RustDesk runs, deletes the pending directories that are still the folders
// that were kept: real folders with the identity and the listing recorded, nothing
// nested in them or holding them changed either. The others stay and leave the list,
// as does everything when the record is past kScratchAge, stamped in the future, or
// names anything but RustDesk's scratch directories. Errors are added to result.
void recoverPendingScratch(const std::string& stateDir, const RecoverySettings& s, std::vector<Error>& result);

// The SHA-256 (hex) of dir's listing: every entry's relative path with its kind, size
// and modification time, dir itself first, in the walk's order; links not followed.
Result<std::string> listingDigest(const std::string& dir);

}  // namespace tervan::rustdesk
