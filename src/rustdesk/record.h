#pragma once
// The recovery record: what the current session has changed on the machine, so that
// a later start or the watchdog can undo it after a crash. It is kept twice: as the
// breadcrumb, session.json in the state directory, and as the manifest in the run
// directory, which also holds the digests of the backups it names.
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "rustdesk/guard.h"
#include "rustdesk/state_dir.h"

namespace tervan::rustdesk {


struct scratchDir {
  std::string Dir;
  bool Existed = false;
  // Only in the pending scratch list: what tells, later, that the folder is still the
  // one the session made (its identity, and the digest of its listing, when it was
  // kept). Empty in session.json, and then left out of it.
  std::string ID;
  std::string Listing;
};

// How far a session has gone with the user's RustDesk folders, for cleanup to know
// what it may find there.
enum class configStage {
  // Not recorded: the folders hold nothing of ours yet (or an older client wrote the
  // record, which vouched for nothing more).
  none,
  // From here on our configuration may be in the folders, and RustDesk, the user or the
  // technician may have changed it since. Recorded before anything of ours is written.
  written,
  // A stop has begun putting the folders back: each is put back whole from its copy,
  // whatever it holds now. Recorded before anything is put back.
  restoring,
  // The folders are back: what is left is the scratch folders and the run directory
  // with the copies, which may be half deleted. Recorded before the deletions begin.
  restored,
};

struct breadcrumb {
  std::string RunDir;
  std::string Relay;
  std::vector<guard> Guards;
  std::vector<scratchDir> Scratch;
  std::vector<std::string> KillDirs;
  SysTime Created{};  // the zero time (SysTime{}) when unknown
  configStage Stage = configStage::none;  // "stage": "written", "restoring", "restored"; else left out
  // The manifest's alone: one more than the highest of the other run directories'
  // manifests when it was written, so that the newest is told without a clock.
  uint64_t Seq = 0;
};

// The compact JSON of session.json: fixed key order, empty optional fields left
// out, "existed" always written, HTML-safe escapes, "created" in UTC. The pending
// scratch list is written in the same form, its entries with "id" and "listing".
std::string encodeBreadcrumb(const breadcrumb& b);
// Any JSON object: unknown keys ignored, missing keys left empty; an error for
// text that is not a JSON object or a key of the wrong type.
Result<breadcrumb> decodeBreadcrumb(std::string_view data);
// Stores b as session.json in stateDir through session.json.tmp and one rename.
Error writeBreadcrumb(const std::string& stateDir, const breadcrumb& b);
// Reads and decodes stateDir's session.json.
Result<breadcrumb> readBreadcrumb(const std::string& stateDir);
// Whether stateDir holds a session.json, or something there that cannot be examined:
// a record of an earlier session that recovery has not finished.
bool recordLeft(const std::string& stateDir);
// Deletes stateDir's session.json once its session is undone; one already gone is
// no error.
Error removeBreadcrumb(const std::string& stateDir);

// The run directory's manifest: the record as the engine is about to write it, each
// guard with the digests of its copy. Written and flushed after the backups and
// before session.json names them, so that a damaged session.json can be recovered
// from it, and a damaged copy is never taken for the user's files.
std::string encodeManifest(const breadcrumb& b);
// The breadcrumb's reader, which also asks every guard for its digests: a manifest
// without them cannot vouch for a copy. "manifest danneggiato" otherwise.
Result<breadcrumb> decodeManifest(std::string_view data);
// Numbered one above every other manifest of the state directory (breadcrumb::Seq).
Error writeManifest(const breadcrumb& b);
// ErrNotExist when the run directory holds none.
Result<breadcrumb> readManifest(const std::string& runDir);

}  // namespace tervan::rustdesk
