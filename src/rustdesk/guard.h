#pragma once
// Backup and restore of the user's RustDesk configuration directories. The copy
// holds only directories and regular files; links and other entries are neither
// copied nor followed, and the restore keeps the ones that were there before.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "sys/files/fs.h"

namespace tervan::rustdesk {

inline constexpr uint64_t kGuardMaxBytes = 64ull << 20;

// One guarded directory: the live one and its copy in the run directory.
struct guard {
  std::string Dir;     // the live RustDesk directory
  std::string Backup;  // its copy inside the run directory
  bool Existed = false;
  // SHA-256 (hex) of every file of the copy by relative path, and of the copy's list
  // of kept entries. Written to the run directory's manifest, never to session.json.
  std::map<std::string, std::string> Digests;
  std::string KeptDigest;
};

// The backup's listing: the relative paths of the entries that were neither files nor
// directories at the snapshot, one after another, each ended by a NUL byte (names may
// hold line feeds). Decoding takes any bytes; a last name without its NUL still counts.
std::string encodeKept(const std::vector<std::string>& rels);
std::set<std::string> decodeKept(std::string_view data);

// Copies dir into backup and lists dir's other entries (links and the like) in
// backup + ".links", so that the restore keeps them; everything flushed, and the
// guard's digests filled in. The guard always carries dir and backup; Existed is true
// once dir was found, also when the copy then fails.
// Past 64 MiB of files: "configurazione esistente troppo grande per il backup".
// A dir that is itself a link, or not a directory, is refused: what lies behind
// it could not be put back.
std::pair<guard, Error> snapshotGuard(const std::string& dir, const std::string& backup);
// Puts dir back as it was in backup: what the session added is deleted, files that
// differ are copied back, equal files are left alone (on Windows their hidden and
// system attributes and creation time put back in place). Without `existed`, dir goes.
// The top-level entry `last`, when given, is put back or removed after everything
// else (a file that marks the folder as still ours must outlive an unfinished restore).
Error restoreGuard(const std::string& dir, const std::string& backup, bool existed, const std::string& last = {});
// Whether the copy of g holds exactly what its digests say: every file, no other, and
// its list of kept entries. Otherwise an error naming the first file that differs.
Error checkBackup(const guard& g);

}  // namespace tervan::rustdesk
