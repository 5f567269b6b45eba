#include "rustdesk/recover.h"

#include <algorithm>

#include "rustdesk/errors.h"
#include "rustdesk/guard.h"
#include "rustdesk/locations.h"
#include "rustdesk/pending.h"
#include "rustdesk/probes.h"
#include "rustdesk/process.h"
#include "sys/files/replace.h"
#include "rustdesk/state_dir.h"
#include "sys/files/fs.h"
#include "sys/process/process_list.h"

namespace tervan::rustdesk {

namespace {

// A guarded folder that is not put back may still hold a temporary file of ours (a
// crash before the configuration was in place); it goes, as does a folder of ours
// that holds nothing else. The user's own files of such a name are in the copy.
Error removeLeftovers(const guard& g) {
  sys::Listing l = sys::ReadDir(g.Dir);
  if (l.err) return l.err.Is(sys::ErrNotExist) ? Error{} : l.err;
  for (const auto& e : l.entries) {
    if (e.kind != sys::FileKind::File || !sys::IsTempName(e.name)) continue;
    if (g.Existed && sys::Lstat(sys::Join({g.Backup, e.name}))) continue;
    if (Error err = sys::Remove(sys::Join({g.Dir, e.name})); err && !err.Is(sys::ErrNotExist)) return err;
  }
  if (g.Existed) return {};
  l = sys::ReadDir(g.Dir);
  if (l.err) return l.err.Is(sys::ErrNotExist) ? Error{} : l.err;
  if (!l.entries.empty()) return {};
  Error err = sys::Remove(g.Dir);
  return err.Is(sys::ErrNotExist) ? Error{} : err;
}

// Whether the copy of g is what the run directory's manifest says it is. A record
// written without a manifest (by an older client) vouches for its copies itself.
Error backupSound(const guard& g, const Result<breadcrumb>& manifest) {
  if (!g.Existed) return {};
  if (!manifest) return manifest.error().Is(sys::ErrNotExist) ? Error{} : manifest.error();
  for (const auto& mg : manifest->Guards)
    if (samePlace(mg.Backup, g.Backup)) return checkBackup(mg);
  return Error::New("manifest senza la copia " + g.Backup);
}

// After a crash, an options file without our relay was changed while live or since
// the crash, by RustDesk's settings or by the user: what is there stays, but the help
// desk's password does not. The secrets file goes back to its copy, or goes when there
// was none; a folder that is gone holds no password.
Error putBackSecrets(const guard& g) {
  const std::string live = sys::Join({g.Dir, kSecretsFile});
  auto fi = sys::Lstat(live);
  if (!fi) return fi.error().Is(sys::ErrNotExist) ? Error{} : fi.error();
  const std::string copy = sys::Join({g.Backup, kSecretsFile});
  auto ci = g.Existed ? sys::Lstat(copy) : Result<sys::FileInfo>(Fail(sys::ErrNotExist));
  if (ci && ci->IsFile()) return sys::SameFile(copy, live, *ci) ? Error{} : sys::CopyFile(copy, live, *ci);
  if (!ci && !ci.error().Is(sys::ErrNotExist)) return ci.error();
  Error err = sys::RemoveAll(live);
  return err.Is(sys::ErrNotExist) ? Error{} : err;
}

// What one guarded folder gets back. A stop that owes the restore puts it back whole,
// and so does recovery for a folder that may still hold our configuration: an options
// file with our relay, or one that tells nothing (unreadable, its data lost: putting
// the folder back is harmless if it is not ours, since nothing else ran between the
// copy and our write). After our configuration was written, a folder without an
// options file holds no configuration of anyone's since: it comes back whole too;
// one whose options file names another server keeps it (putBackSecrets). A record of
// an older client, which did not say whether our configuration was written, leaves
// a folder without the relay as it is.
// The options file is put back last, so an unfinished restore is finished later.
// A copy that is not what its manifest says is neither put back nor deleted. Once the
// folders are back, nothing is put back again: the copies may be half deleted.
Error restoreOne(const guard& g, const breadcrumb& b, const Result<breadcrumb>& manifest) {
  if (b.Stage == configStage::restored) return {};
  auto options = sys::Lstat(sys::Join({g.Dir, kOptionsFile}));
  const bool noOptions = !options && options.error().Is(sys::ErrNotExist);
  const bool written = b.Stage == configStage::written;
  const bool whole = b.Stage == configStage::restoring || (!b.Relay.empty() && markedOurs(g.Dir, b.Relay)) ||
                     (written && noOptions);
  if (!whole && !written) return removeLeftovers(g);
  if (Error bad = backupSound(g, manifest)) return bad;
  if (whole) return restoreGuard(g.Dir, g.Backup, g.Existed, std::string(kOptionsFile));
  if (Error err = putBackSecrets(g)) return err;
  return removeLeftovers(g);
}

// Sets the record's stage and writes both copies of it, the manifest first.
Error recordStage(const std::string& stateDir, breadcrumb& b, configStage stage) {
  b.Stage = stage;
  if (Error err = writeManifest(b)) return err;
  return writeBreadcrumb(stateDir, b);
}

// A new scratch directory that holds a guarded folder that was not there before the
// session and is there now (left as someone's configuration, or made since) stays.
breadcrumb sparingTheirs(const breadcrumb& b) {
  breadcrumb out = b;
  std::erase_if(out.Scratch, [&](const scratchDir& sd) {
    return std::any_of(b.Guards.begin(), b.Guards.end(), [&](const guard& g) {
      return !g.Existed && (samePlace(sd.Dir, g.Dir) || isUnder(sd.Dir, g.Dir)) && bool(sys::Lstat(g.Dir));
    });
  });
  return out;
}

Error notAllowed(const std::string& path) { return Error::New("session.json: percorso non ammesso: " + path); }

// What a record may name: its run directory directly inside the state directory,
// and only the RustDesk locations of this user. Anything else may have been put
// there by someone else, and is neither killed nor deleted.
Error checkRecord(const std::string& stateDir, const breadcrumb& b) {
  const std::string run = sys::Clean(b.RunDir);
  const std::string name = sys::Base(run);
  if (!sys::IsAbs(run) || !samePlace(sys::Dir(run), stateDir) || !isRunDirName(name) || name == kRunDirPrefix)
    return notAllowed(b.RunDir);
  if (auto fi = sys::Lstat(run); fi ? !fi->IsDir() : !fi.error().Is(sys::ErrNotExist)) return notAllowed(b.RunDir);
  const locations loc = paths(run);
  for (const auto& k : b.KillDirs)
    if (!among(k, loc.KillDirs)) return notAllowed(k);
  for (const auto& sd : b.Scratch)
    if (!among(sd.Dir, loc.ScratchDirs)) return notAllowed(sd.Dir);
  for (const auto& g : b.Guards) {
    if (!among(g.Dir, loc.GuardDirs)) return notAllowed(g.Dir);
    if (!isUnder(run, g.Backup)) return notAllowed(g.Backup);
  }
  return {};
}

// With no record to go by, the files all stay, but the help desk's RustDesk does not
// run on: whatever runs from a run directory is ours, and, while one is there, so is
// whatever runs from the kill directories, where nothing runs but RustDesk.
void stopUnrecorded(const std::string& stateDir, const RecoverySettings& s, std::vector<Error>& errs) {
  const std::vector<std::string> runs = runDirs(stateDir);
  if (runs.empty()) return;
  sessionScope scope{runs};
  const std::vector<std::string> kill = paths({}).KillDirs;
  scope.dirs.insert(scope.dirs.end(), kill.begin(), kill.end());
  if (Error err = stopSession(*s.processes, scope)) errs.push_back(err);
}

// The record that session.json held, from the newest manifest among the run
// directories; an empty record when none holds one (no backup was taken), an error
// when one cannot be read.
Result<breadcrumb> fromManifests(const std::string& stateDir) {
  breadcrumb newest;
  for (const auto& run : runDirs(stateDir)) {
    auto m = readManifest(run);
    if (!m) {
      if (m.error().Is(sys::ErrNotExist)) continue;
      return Fail(m.error());
    }
    // It speaks only for its own run directory.
    if (!samePlace(m->RunDir, run)) return Fail(Error::New(run + ": manifest di un'altra cartella"));
    // By number; the creation time only between manifests that older clients wrote.
    if (newest.RunDir.empty() || m->Seq > newest.Seq || (m->Seq == newest.Seq && m->Created > newest.Created))
      newest = std::move(*m);
  }
  return newest;
}

}  // namespace

sessionScope scopeOf(const breadcrumb& b) {
  sessionScope scope{{b.RunDir}};
  scope.dirs.insert(scope.dirs.end(), b.KillDirs.begin(), b.KillDirs.end());
  return scope;
}

std::vector<Error> cleanup(const std::string& stateDir, const breadcrumb& given, ending how,
                           const RecoverySettings& s) {
  std::vector<Error> errs;

  // 0. From the moment a stop begins, the folders are owed back whatever RustDesk, the
  // user or the technician made of them while live. Recorded first, in both copies of
  // the record: a stop cut short midway is finished by recovery, options file or not.
  // A record that cannot be written keeps the copies (steps 3 and 4 do not run) for
  // a recovery that goes by what was recorded before.
  breadcrumb b = given;
  if (how == ending::stop && b.Stage == configStage::written)
    if (Error err = recordStage(stateDir, b, configStage::restoring)) errs.push_back(err);

  // 1. The session's processes, from the run directory and every kill directory.
  // A RustDesk of the session that lives on could still save over the folder once it
  // is put back, and nothing would be left to undo that: the restore, and the record
  // with it, wait until it is gone (the watchdog or the next start). Another user's
  // RustDesk cannot write this user's folders: it holds nothing back here.
  if (Error err = stopSession(*s.processes, scopeOf(b))) {
    errs.push_back(err);
    return errs;
  }

  // 2. The guarded directories.
  const Result<breadcrumb> manifest =
      b.Guards.empty() ? Result<breadcrumb>(Fail(sys::ErrNotExist)) : readManifest(b.RunDir);
  for (const auto& g : b.Guards)
    if (Error err = restoreOne(g, b, manifest))
      errs.push_back(Error::Wrap("ripristino di " + g.Dir + ": " + err.text(), {err}));
  // Recorded before anything is deleted: a deletion cut short leaves copies that must
  // not be put back.
  if (errs.empty() && (b.Stage == configStage::written || b.Stage == configStage::restoring))
    if (Error err = recordStage(stateDir, b, configStage::restored)) errs.push_back(err);

  // 3. New scratch directories, newest first, only after a clean restore, with no
  // RustDesk left that could be using them. A stop has been there the whole time, so
  // they are the session's however long it took; recovery deletes them only while they
  // can still be ours. With a RustDesk running they wait for a recovery that finds none.
  const breadcrumb scratch = sparingTheirs(b);
  if (errs.empty() && (how == ending::stop || young(scratch, s.clock->Now()))) {
    if (!s.othersRunning()) removeNewScratch(scratch, errs);
    else if (Error err = keepScratchPending(stateDir, scratch, s.clock->Now())) errs.push_back(err);
  }

  // 4. The run directory with the backups, only when everything before succeeded.
  if (errs.empty() && isUnder(stateDir, b.RunDir))
    if (Error err = sys::RemoveAll(b.RunDir)) errs.push_back(err);
  return errs;
}

std::vector<Error> undo(const std::string& stateDir, const breadcrumb& b, ending how, const RecoverySettings& s) {
  std::vector<Error> errs = cleanup(stateDir, b, how, s);
  if (errs.empty())
    if (Error err = removeBreadcrumb(stateDir)) errs.push_back(err);
  return errs;
}

namespace {

// What session.json says of an interrupted session. `unknown` when that cannot be told:
// a record that is there but cannot be read (held by a scanner, a permission) may
// protect any run directory, and one damaged beyond what the manifests say keeps
// everything, the record included, for a look by a person. Otherwise the record, from
// the newest manifest when session.json was damaged (empty or zero-filled after a
// power cut) or never finished; without a run directory there is nothing to undo.
struct interrupted {
  bool recorded = false;
  breadcrumb b;
  Error unknown;
  bool damaged = false;
};

interrupted readInterrupted(const std::string& stateDir) {
  interrupted out;
  auto data = sys::ReadFile(sys::Join({stateDir, kBreadcrumbName}));
  if (!data) {
    if (!data.error().Is(sys::ErrNotExist))
      out.unknown = Error::Wrap("session.json non leggibile: " + data.error().text(), {data.error()});
    return out;
  }
  out.recorded = true;
  auto b = decodeBreadcrumb(*data);
  if (b && !b->RunDir.empty()) {
    out.b = std::move(*b);
    return out;
  }
  auto found = fromManifests(stateDir);
  if (!found) {
    out.unknown = Error::Wrap("session.json danneggiato: " + found.error().text(), {found.error()});
    out.damaged = true;
    return out;
  }
  out.b = std::move(*found);
  return out;
}

// Stray run directories, which no kept record names: their processes stopped, then
// the directories deleted. A listing error is ignored and whatever was read is used.
void sweep(const std::string& stateDir, const std::string& kept, const RecoverySettings& s,
           std::vector<Error>& result) {
  for (const auto& path : runDirs(stateDir)) {
    if (!kept.empty() && samePlace(path, kept)) continue;
    if (Error err = stopSession(*s.processes, {{path}})) {
      result.push_back(err);
      continue;
    }
    if (Error err = sys::RemoveAll(path)) result.push_back(err);
  }
}

}  // namespace

Error Recover(const std::string& stateDir, const RecoverySettings& s) {
  std::vector<Error> result;
  // 1. The interrupted session's record, if there is one.
  const interrupted last = readInterrupted(stateDir);
  if (last.unknown) {
    result.push_back(last.unknown);
    // With the files all kept, the help desk's RustDesk at least does not run on.
    if (last.damaged) stopUnrecorded(stateDir, s, result);
    return Error::Join(result);
  }
  // 2. Its cleanup, then the record's removal; a run directory whose cleanup failed is
  // kept for the next attempt.
  std::string kept;
  if (last.recorded && last.b.RunDir.empty()) {
    if (Error err = removeBreadcrumb(stateDir)) result.push_back(err);
  } else if (last.recorded) {
    if (Error bad = checkRecord(stateDir, last.b)) return bad;
    std::vector<Error> errs = undo(stateDir, last.b, ending::recovery, s);
    if (!errs.empty()) {
      result.insert(result.end(), errs.begin(), errs.end());
      kept = last.b.RunDir;
    }
  }
  // 3. The scratch folders of earlier stops that waited for no RustDesk to run.
  recoverPendingScratch(stateDir, s, result);
  // 4. Every other run directory.
  sweep(stateDir, kept, s, result);
  return Error::Join(result);
}

bool isUnder(const std::string& base, const std::string& target) {
  auto rel = sys::Rel(base, target);
  if (!rel) return false;
  if (*rel == "." || rel->rfind("..", 0) == 0 || sys::IsAbs(*rel)) return false;
  return true;
}

Error checkScratch(const std::string& path) {
  auto info = sys::Lstat(path);
  if (info && info->kind == sys::FileKind::Link) return ErrUnsafeIPCDir;
  return {};
}

Result<scratchDir> scratchEntry(const std::string& dir) {
  if (Error err = checkScratch(dir)) return Fail(err);
  auto fi = sys::Lstat(dir);
  if (!fi && !fi.error().Is(sys::ErrNotExist)) return Fail(fi.error());
  return scratchDir{dir, bool(fi)};
}

}  // namespace tervan::rustdesk
