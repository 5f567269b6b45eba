#pragma once
// The state directory, run directories and the breadcrumb (session.json), the
// recovery record of what the current session has changed on the machine.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"

namespace tervan::rustdesk {

inline constexpr std::string_view kAppDirName = "it.quillo.tervan";
inline constexpr std::string_view kBreadcrumbName = "session.json";
// In each run directory: what its backups hold (manifest.h).
inline constexpr std::string_view kManifestName = "manifest.json";

struct guard {
  std::string Dir;     // the live RustDesk directory
  std::string Backup;  // its copy inside the run directory
  bool Existed = false;
  // SHA-256 (hex) of every file of the copy by relative path, and of the copy's list
  // of kept entries. Written to the run directory's manifest, never to session.json.
  std::map<std::string, std::string> Digests;
  std::string KeptDigest;
};

struct scratchDir {
  std::string Dir;
  bool Existed = false;
};

struct breadcrumb {
  std::string RunDir;
  std::string Relay;
  std::vector<guard> Guards;
  std::vector<scratchDir> Scratch;
  std::vector<std::string> KillDirs;
  SysTime Created{};  // the zero time (SysTime{}) when unknown
};

// The state directory under LocalAppData (else the temporary directory), made
// private. The path is returned also when the error is set.
std::pair<std::string, Error> Root();
// Creates the directory with its missing parents and makes it 0700, also when it
// existed; an existing file of that name is an error.
Error mkPrivate(const std::string& path);
// A fresh private "run-" + 16 lower-case hex digits directory in parent.
Result<std::string> newRunDir(const std::string& parent);

// The compact JSON of session.json: fixed key order, empty optional fields left
// out, "existed" always written, HTML-safe escapes, "created" in UTC.
std::string encodeBreadcrumb(const breadcrumb& b);
// Any JSON object: unknown keys ignored, missing keys left empty; an error for
// text that is not a JSON object or a key of the wrong type.
Result<breadcrumb> decodeBreadcrumb(std::string_view data);
// Stores b as session.json in stateDir through session.json.tmp and one rename.
Error writeBreadcrumb(const std::string& stateDir, const breadcrumb& b);
// The run directory's manifest: the record as the engine is about to write it, each
// guard with the digests of its copy. Written and flushed after the backups and
// before session.json names them, so that a damaged session.json can be recovered
// from it, and a damaged copy is never taken for the user's files.
std::string encodeManifest(const breadcrumb& b);
Result<breadcrumb> decodeManifest(std::string_view data);
Error writeManifest(const breadcrumb& b);
// ErrNotExist when the run directory holds none.
Result<breadcrumb> readManifest(const std::string& runDir);

// Whether stateDir holds a session.json, or something there that cannot be examined:
// a record of an earlier session that recovery has not finished.
bool recordLeft(const std::string& stateDir);
// Reads and decodes stateDir's session.json.
Result<breadcrumb> readBreadcrumb(const std::string& stateDir);

// Writes data under path + ".tmp" (mode as given) and renames it over path, so
// path holds either its old content or all of data, never a part. A failed write
// removes the temporary file.
Error replaceFile(const std::string& path, std::string_view data, uint32_t mode);
// The same through the temporary file `tmp`, in path's directory.
Error replaceFile(const std::string& path, std::string_view data, uint32_t mode, const std::string& tmp);

// A fresh name beside path for a file of ours that will be renamed onto path:
// path + ".tervan-" + 16 random lower-case hex digits + ".tmp". Used in the user's
// folders, where a fixed name could meet a file of the user's.
Result<std::string> tempBeside(const std::string& path);
// Whether a file name has the form tempBeside gives.
bool isTempName(std::string_view name);
// Test seam: when set, called after the temporary file is complete and before
// the rename; an error it returns is returned as a failure at that point (as a
// crash there would leave things).
extern std::function<Error(const std::string& tmpPath)> beforeReplaceForTest;

}  // namespace tervan::rustdesk
