#include "rustdesk/pending.h"

#include <algorithm>

#include "rustdesk/locations.h"
#include "rustdesk/recover.h"
#include "sys/files/replace.h"
#include "sys/files/fs.h"

namespace tervan::rustdesk {

bool young(const breadcrumb& b) { return b.Created != SysTime{} && nowRef() - b.Created < kScratchAge; }

// Newest first, each error added, the rest tried all the same.
void removeNewScratch(const breadcrumb& b, std::vector<Error>& errs) {
  for (auto it = b.Scratch.rbegin(); it != b.Scratch.rend(); ++it)
    if (!it->Existed)
      if (Error err = sys::RemoveAll(it->Dir)) errs.push_back(err);
}

// The new scratch directories of b that are there now, added to the pending record. A
// pending record already there keeps the older creation time, so that no directory is
// deleted later than its age limit allows.
Error keepScratchPending(const std::string& stateDir, const breadcrumb& b) {
  breadcrumb pending;
  for (const auto& sd : b.Scratch)
    if (!sd.Existed && sys::Lstat(sd.Dir)) pending.Scratch.push_back(sd);
  if (pending.Scratch.empty()) return {};
  const std::string path = sys::Join({stateDir, kPendingScratchName});
  pending.Created = b.Created;
  if (auto data = sys::ReadFile(path))
    if (auto old = decodeBreadcrumb(*data)) {
      for (const auto& sd : old->Scratch)
        if (std::none_of(pending.Scratch.begin(), pending.Scratch.end(),
                         [&](const scratchDir& p) { return samePlace(p.Dir, sd.Dir); }))
          pending.Scratch.insert(pending.Scratch.begin(), sd);
      if (old->Created != SysTime{} && old->Created < pending.Created) pending.Created = old->Created;
    }
  return sys::ReplaceFile(path, encodeBreadcrumb(pending), 0600);
}

// The pending scratch directories, once no RustDesk runs and while they can still be
// ours; a record past the age, or one that names anything but RustDesk's scratch
// directories, goes without deleting anything.
void recoverPendingScratch(const std::string& stateDir, std::vector<Error>& result) {
  const std::string path = sys::Join({stateDir, kPendingScratchName});
  auto data = sys::ReadFile(path);
  if (!data) {
    if (!data.error().Is(sys::ErrNotExist)) result.push_back(data.error());
    return;
  }
  auto pending = decodeBreadcrumb(*data);
  const std::vector<std::string> allowed = paths({}).ScratchDirs;
  if (pending && young(*pending) &&
      std::all_of(pending->Scratch.begin(), pending->Scratch.end(),
                  [&](const scratchDir& sd) { return !sd.Existed && among(sd.Dir, allowed); })) {
    if (othersRunningRef()) return;  // still waiting
    std::vector<Error> errs;
    removeNewScratch(*pending, errs);
    if (!errs.empty()) {
      result.insert(result.end(), errs.begin(), errs.end());
      return;
    }
  }
  if (Error err = sys::Remove(path); err && !err.Is(sys::ErrNotExist)) result.push_back(err);
}

}  // namespace tervan::rustdesk
