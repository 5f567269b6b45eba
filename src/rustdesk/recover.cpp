#include "rustdesk/recover.h"

#include "base/text.h"
#include "rustdesk/config.h"
#include "rustdesk/errors.h"
#include "rustdesk/guard.h"
#include "rustdesk/lock.h"
#include "rustdesk/process.h"
#include "sys/fs.h"

namespace tervan::rustdesk {

std::function<bool()> othersRunningRef = othersRunning;
std::function<SysTime()> nowRef = [] { return Clock::Real().Now(); };

std::vector<Error> cleanup(const std::string& stateDir, SysTime upper, const breadcrumb& b) {
  std::vector<Error> errs;

  // 1. The session's processes, from the run directory and every kill directory.
  std::vector<std::string> dirs{b.RunDir};
  dirs.insert(dirs.end(), b.KillDirs.begin(), b.KillDirs.end());
  for (const auto& dir : dirs)
    if (Error err = killUnder(dir, b.Created, upper)) errs.push_back(err);

  // 2. Only a directory that still holds our configuration is put back; one that
  // does not was never overwritten, or the user has changed it since.
  for (const auto& g : b.Guards) {
    if (b.Relay.empty() || !hasRelay(g.Dir, b.Relay)) continue;
    if (Error err = restoreGuard(g.Dir, g.Backup, g.Existed))
      errs.push_back(Error::Wrap("ripristino di " + g.Dir + ": " + err.text(), {err}));
  }

  // 3. New scratch directories, newest first, only after a clean restore, with no
  // RustDesk left that could be using them, and while they can still be ours.
  bool young = b.Created != SysTime{} && nowRef() - b.Created < kScratchAge;
  if (errs.empty() && young && !othersRunningRef()) {
    for (auto it = b.Scratch.rbegin(); it != b.Scratch.rend(); ++it)
      if (!it->Existed)
        if (Error err = sys::RemoveAll(it->Dir)) errs.push_back(err);
  }

  // 4. The run directory with the backups, only when everything before succeeded.
  if (errs.empty() && isUnder(stateDir, b.RunDir))
    if (Error err = sys::RemoveAll(b.RunDir)) errs.push_back(err);
  return errs;
}

Error Recover(const std::string& stateDir) {
  std::vector<Error> result;
  std::string kept;
  const std::string crumbPath = sys::Join({stateDir, kBreadcrumbName});

  if (auto data = sys::ReadFile(crumbPath)) {
    auto b = decodeBreadcrumb(*data);
    bool worthless = !b || b->RunDir.empty();
    std::vector<Error> errs;
    if (!worthless) errs = cleanup(stateDir, nowRef(), *b);
    if (!errs.empty()) {
      result.insert(result.end(), errs.begin(), errs.end());
      kept = b->RunDir;
    } else if (Error err = sys::Remove(crumbPath); err && !err.Is(sys::ErrNotExist)) {
      result.push_back(err);
    }
  }

  // Sweep run directories that no kept breadcrumb names; a listing error is ignored
  // and whatever was read is used.
  for (const auto& e : sys::ReadDir(stateDir).entries) {
    if (e.kind != sys::FileKind::Dir || e.name.rfind("run-", 0) != 0) continue;
    std::string path = sys::Join({stateDir, e.name});
    if (path == kept) continue;
    if (Error err = killUnder(path, SysTime{}, SysTime{})) {
      result.push_back(err);
      continue;
    }
    if (Error err = sys::RemoveAll(path)) result.push_back(err);
  }
  return Error::Join(result);
}

Error Reap(const std::string& stateDir) {
  auto lock = waitLock(stateDir);
  if (!lock) return lock.error();
  Error err = Recover(stateDir);
  lock->Release();
  return err;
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

}  // namespace tervan::rustdesk
