#pragma once
// The state directory, which holds every file of the client's own, and the run
// directories in it, one for each session that got as far as preparing RustDesk.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tervan::rustdesk {

inline constexpr std::string_view kAppDirName = "it.quillo.tervan";
inline constexpr std::string_view kRunDirPrefix = "run-";

// The state directory's own files: the instance lock, the recovery record, the list of
// scratch folders waiting for no RustDesk to run, and the window's web profile.
inline constexpr std::string_view kLockName = "lock";
inline constexpr std::string_view kBreadcrumbName = "session.json";
inline constexpr std::string_view kPendingScratchName = "scratch.json";
inline constexpr std::string_view kWindowProfileName = "window-profile";
// In each run directory: the record's copy with the backups' digests, the RustDesk
// program while it is fetched, and the folder of the backups.
inline constexpr std::string_view kManifestName = "manifest.json";
inline constexpr std::string_view kDownloadName = "download";
inline constexpr std::string_view kBackupsName = "backup";

// The state directory under LocalAppData (else the temporary directory), made
// private. The path is returned also when the error is set.
std::pair<std::string, Error> Root();
// Creates the directory with its missing parents and makes it 0700, also when it
// existed; an existing file of that name is an error.
Error mkPrivate(const std::string& path);
// A fresh private "run-" + 16 lower-case hex digits directory in parent.
Result<std::string> newRunDir(const std::string& parent);
// Whether a name in the state directory is a run directory's: whatever follows the
// prefix, since recovery sweeps what any earlier client made.
bool isRunDirName(std::string_view name);
// The run directories in stateDir, by name: whatever of the listing could be read.
std::vector<std::string> runDirs(const std::string& stateDir);

}  // namespace tervan::rustdesk
