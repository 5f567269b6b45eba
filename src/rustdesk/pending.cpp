#include "rustdesk/pending.h"

#include <algorithm>
#include <optional>

#include "rustdesk/locations.h"
#include "rustdesk/recover.h"
#include "sys/crypto/sha256.h"
#include "sys/files/replace.h"
#include "sys/files/fs.h"

namespace tervan::rustdesk {

namespace {

std::string pendingPath(const std::string& stateDir) { return sys::Join({stateDir, kPendingScratchName}); }

// A pending record is judged by its own stamp, the time its folders were kept. One
// from the future (the clock set back since) cannot tell how long they have waited.
bool pendingYoung(const breadcrumb& p, SysTime now) {
  const Duration age = now - p.Created;
  return p.Created != SysTime{} && age >= Duration::zero() && age < kScratchAge;
}

std::string idText(const sys::FileID& id) { return std::to_string(id.volume) + ":" + std::to_string(id.index); }

char kindLetter(sys::FileKind k) {
  switch (k) {
    case sys::FileKind::File: return 'f';
    case sys::FileKind::Dir: return 'd';
    case sys::FileKind::Link: return 'l';
    case sys::FileKind::Other: break;
  }
  return 'o';
}

// The folder at dir as it is now, with what tells later whether it is still this one.
Result<scratchDir> evidence(const std::string& dir) {
  auto id = sys::Identity(dir);
  if (!id) return Fail(id.error());
  auto listing = listingDigest(dir);
  if (!listing) return Fail(listing.error());
  return scratchDir{dir, false, idText(*id), *listing};
}

// The allowed place of a pending entry when the folder there is still the one that was
// kept; none when it is not (or was kept by an older client, without evidence); an error
// when that cannot be told now.
Result<std::optional<std::string>> stillKept(const scratchDir& sd, const std::vector<std::string>& allowed) {
  if (sd.ID.empty() || sd.Listing.empty()) return std::nullopt;
  auto place = std::find_if(allowed.begin(), allowed.end(), [&](const std::string& p) { return samePlace(p, sd.Dir); });
  if (place == allowed.end()) return std::nullopt;
  // Only a real folder: a link put in its place leads to what the session never made.
  auto fi = sys::Lstat(*place);
  if (!fi) {
    if (fi.error().Is(sys::ErrNotExist)) return std::nullopt;
    return Fail(fi.error());
  }
  if (!fi->IsDir()) return std::nullopt;
  auto now = evidence(*place);
  if (!now) {
    if (now.error().Is(sys::ErrNotExist)) return std::nullopt;
    return Fail(now.error());
  }
  if (now->ID != sd.ID || now->Listing != sd.Listing) return std::nullopt;
  return *place;
}

void dropPending(const std::string& path, std::vector<Error>& result) {
  if (Error err = sys::Remove(path); err && !err.Is(sys::ErrNotExist)) result.push_back(err);
}

}  // namespace

bool young(const breadcrumb& b, SysTime now) { return b.Created != SysTime{} && now - b.Created < kScratchAge; }

// Newest first, each error added, the rest tried all the same.
void removeNewScratch(const breadcrumb& b, std::vector<Error>& errs) {
  for (auto it = b.Scratch.rbegin(); it != b.Scratch.rend(); ++it)
    if (!it->Existed)
      if (Error err = sys::RemoveAll(it->Dir)) errs.push_back(err);
}

// A young pending record already there gives its entries, and its older stamp, so that
// no directory is deleted later than its age limit allows.
Error keepScratchPending(const std::string& stateDir, const breadcrumb& b, SysTime now) {
  breadcrumb pending;
  for (const auto& sd : b.Scratch) {
    if (sd.Existed) continue;
    auto fi = sys::Lstat(sd.Dir);
    if (!fi) {
      if (fi.error().Is(sys::ErrNotExist)) continue;
      return fi.error();
    }
    // Whatever is there that is no real folder was not made by RustDesk for the session.
    if (!fi->IsDir()) continue;
    auto kept = evidence(sd.Dir);
    if (!kept) {
      if (kept.error().Is(sys::ErrNotExist)) continue;
      return kept.error();
    }
    pending.Scratch.push_back(*kept);
  }
  if (pending.Scratch.empty()) return {};
  const std::string path = pendingPath(stateDir);
  pending.Created = now;
  if (auto data = sys::ReadFile(path))
    if (auto old = decodeBreadcrumb(*data); old && pendingYoung(*old, now)) {
      for (const auto& sd : old->Scratch)
        if (std::none_of(pending.Scratch.begin(), pending.Scratch.end(),
                         [&](const scratchDir& p) { return samePlace(p.Dir, sd.Dir); }))
          pending.Scratch.insert(pending.Scratch.begin(), sd);
      pending.Created = std::min(pending.Created, old->Created);
    }
  return sys::ReplaceFile(path, encodeBreadcrumb(pending), 0600);
}

// A record that cannot be read or decoded is left as it is: recovery drops it without
// deleting anything.
Error takeOverPending(const std::string& stateDir, const std::vector<scratchDir>& scratch) {
  const std::string path = pendingPath(stateDir);
  auto data = sys::ReadFile(path);
  if (!data) return data.error().Is(sys::ErrNotExist) ? Error{} : data.error();
  auto pending = decodeBreadcrumb(*data);
  if (!pending) return {};
  const size_t before = pending->Scratch.size();
  std::erase_if(pending->Scratch, [&](const scratchDir& p) {
    return std::any_of(scratch.begin(), scratch.end(), [&](const scratchDir& s) { return samePlace(s.Dir, p.Dir); });
  });
  if (pending->Scratch.size() == before) return {};
  if (pending->Scratch.empty()) {
    Error err = sys::Remove(path);
    return err.Is(sys::ErrNotExist) ? Error{} : err;
  }
  return sys::ReplaceFile(path, encodeBreadcrumb(*pending), 0600);
}

void recoverPendingScratch(const std::string& stateDir, const RecoverySettings& s, std::vector<Error>& result) {
  const std::string path = pendingPath(stateDir);
  auto data = sys::ReadFile(path);
  if (!data) {
    if (!data.error().Is(sys::ErrNotExist)) result.push_back(data.error());
    return;
  }
  auto pending = decodeBreadcrumb(*data);
  const std::vector<std::string> allowed = paths({}).ScratchDirs;
  if (!pending || !pendingYoung(*pending, s.clock->Now()) ||
      !std::all_of(pending->Scratch.begin(), pending->Scratch.end(),
                   [&](const scratchDir& sd) { return !sd.Existed && among(sd.Dir, allowed); }))
    return dropPending(path, result);
  if (s.othersRunning()) return;  // still waiting

  // Every entry is judged before any folder goes, as a folder's listing holds those
  // nested in it. A look that fails leaves the record for the next recovery.
  std::vector<std::optional<std::string>> places;
  for (const auto& sd : pending->Scratch) {
    auto place = stillKept(sd, allowed);
    if (!place) {
      result.push_back(place.error());
      return;
    }
    places.push_back(*place);
  }
  // A folder that is no longer the session's keeps the waiting folders in it, and those
  // that hold it stay too, as deleting them would delete it.
  const auto& entries = pending->Scratch;
  std::vector<bool> keep(entries.size(), false);
  for (size_t i = 0; i < entries.size(); ++i)
    for (size_t j = 0; j < entries.size(); ++j)
      if (!places[j] && (isUnder(entries[j].Dir, entries[i].Dir) || isUnder(entries[i].Dir, entries[j].Dir)))
        keep[i] = true;

  breadcrumb left{.Created = pending->Created};
  for (size_t i = entries.size(); i-- > 0;) {
    if (!places[i] || keep[i]) continue;
    Error err = sys::RemoveAll(*places[i]);
    if (!err) continue;
    result.push_back(err);
    // What is left of it is still the session's: it waits, as it is now, for the next
    // recovery. Without a clear look at it, it stays for good.
    if (auto rest = evidence(*places[i])) left.Scratch.insert(left.Scratch.begin(), *rest);
  }
  if (left.Scratch.empty()) return dropPending(path, result);
  if (Error err = sys::ReplaceFile(path, encodeBreadcrumb(left), 0600)) result.push_back(err);
}

Result<std::string> listingDigest(const std::string& dir) {
  auto h = sys::Sha256::New();
  if (!h) return Fail(h.error());
  Error err = sys::Walk(dir, [&](const sys::WalkItem& it) -> Error {
    if (it.err) return it.err;
    // Names hold no NUL byte: each field ends unmistakably.
    std::string entry = it.rel;
    entry += '\0';
    entry += kindLetter(it.info->kind);
    entry += ' ' + std::to_string(it.info->size) + ' ' + std::to_string(it.info->mtime.time_since_epoch().count());
    entry += '\0';
    h->Update(entry);
    return {};
  });
  if (err) return Fail(err);
  return h->HexDigest();
}

}  // namespace tervan::rustdesk
