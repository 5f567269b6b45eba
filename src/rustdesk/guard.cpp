#include "rustdesk/guard.h"

#include <set>

#include "sys/files/replace.h"
#include "sys/crypto/sha256.h"

namespace tervan::rustdesk {

namespace {

const Error ErrTooBig = Error::New("configurazione esistente troppo grande per il backup");

std::string keptListPath(const std::string& backup) { return backup + ".links"; }

Result<std::string> digestOf(std::string_view data) {
  auto h = sys::Sha256::New();
  if (!h) return Fail(h.error());
  h->Update(data);
  return h->HexDigest();
}

// Natively every folder of the tree is synced, so that the names in it are on the disk.
Error syncTree(const std::string& root) {
  return sys::Walk(root, [](const sys::WalkItem& it) -> Error {
    if (it.err) return it.err.Is(sys::ErrNotExist) ? Error{} : it.err;
    return it.info->IsDir() ? sys::SyncDir(it.path) : Error{};
  });
}

}  // namespace

std::string encodeKept(const std::vector<std::string>& rels) {
  std::string out;
  for (const auto& r : rels) out += r + '\0';
  return out;
}

std::set<std::string> decodeKept(std::string_view data) {
  std::set<std::string> out;
  for (size_t pos = 0; pos < data.size();) {
    size_t end = data.find('\0', pos);
    if (end == std::string_view::npos) end = data.size();
    out.emplace(data.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

std::pair<guard, Error> snapshotGuard(const std::string& dir, const std::string& backup) {
  guard g{dir, backup, false};
  auto top = sys::Lstat(dir);
  if (!top) return {g, top.error().Is(sys::ErrNotExist) ? Error{} : top.error()};
  g.Existed = true;
  // Through a link the session would overwrite files that the copy never held.
  if (!top->IsDir()) return {g, Error::New(dir + ": non è una cartella")};

  uint64_t total = 0;
  std::vector<std::string> others;
  Error err = sys::Walk(dir, [&](const sys::WalkItem& it) -> Error {
    if (it.err) return it.err;
    std::string copy = sys::Join({backup, it.rel});
    if (it.info->IsDir()) {
      if (Error e = sys::MkdirAll(copy, 0700)) return e;
      return sys::Chmod(copy, (it.info->mode & 0777) | 0700);
    }
    if (!it.info->IsFile()) {
      others.push_back(it.rel);
      return {};
    }
    total += it.info->size;
    if (total > kGuardMaxBytes) return ErrTooBig;
    std::string digest;
    if (Error e = sys::CopyFile(it.path, copy, *it.info, &digest)) return e;
    g.Digests[it.rel] = digest;
    return {};
  });
  if (err) return {g, err};
  const std::string kept = encodeKept(others);
  auto keptDigest = digestOf(kept);
  if (!keptDigest) return {g, keptDigest.error()};
  g.KeptDigest = *keptDigest;
  if (Error e = sys::WriteFile(keptListPath(backup), kept, 0600)) return {g, e};
  // The copy's names on the disk before a record names it (its files are flushed).
  if (Error e = syncTree(backup)) return {g, e};
  return {g, sys::SyncDir(sys::Dir(backup))};
}

Error checkBackup(const guard& g) {
  auto damaged = [](const std::string& path) { return Error::New("copia di sicurezza danneggiata: " + path); };
  std::set<std::string> seen;
  Error err = sys::Walk(g.Backup, [&](const sys::WalkItem& it) -> Error {
    if (it.err) return it.err;
    if (!it.info->IsFile()) return {};
    auto data = sys::ReadFile(it.path);
    if (!data) return data.error();
    auto sum = digestOf(*data);
    if (!sum) return sum.error();
    auto want = g.Digests.find(it.rel);
    if (want == g.Digests.end() || want->second != *sum) return damaged(it.path);
    seen.insert(it.rel);
    return {};
  });
  if (err) return err;
  for (const auto& [rel, sum] : g.Digests)
    if (!seen.contains(rel)) return damaged(sys::Join({g.Backup, rel}));
  const std::string keptPath = keptListPath(g.Backup);
  auto kept = sys::ReadFile(keptPath);
  if (!kept) return kept.error();
  auto sum = digestOf(*kept);
  if (!sum) return sum.error();
  if (*sum != g.KeptDigest) return damaged(keptPath);
  return {};
}

namespace {

// One guarded directory being put back from its copy.
class restorer {
 public:
  restorer(const std::string& dir, const std::string& backup) : dir_(dir), backup_(backup) {
    // Without the list (a snapshot by an older client, a damaged run directory) every
    // such entry counts as the user's: keeping one too many beats deleting theirs.
    keptData_ = sys::ReadFile(keptListPath(backup));
    if (keptData_) kept_ = decodeKept(*keptData_);
  }

  // Whether the live entry rel was added by the session (or changed kind), so that
  // it must go before the copy's own entry can be put back. What cannot be told is
  // an error: the restore is not finished, and nothing is deleted on a guess.
  Result<bool> added(const std::string& rel, const sys::FileInfo& live) const {
    auto copy = sys::Lstat(sys::Join({backup_, rel}));
    if (copy) return copy->IsDir() != live.IsDir();
    if (!copy.error().Is(sys::ErrNotExist)) return Fail(copy.error());
    bool wasThere = !keptData_ || kept_.contains(rel);
    return live.IsDir() || live.IsFile() || !wasThere;
  }

  // Puts back the copy's entry rel.
  Error put(const std::string& copyPath, const std::string& rel, const sys::FileInfo& copy) const {
    std::string target = sys::Join({dir_, rel});
    if (copy.IsDir()) {
      if (sys::Lstat(target)) return {};
      if (Error e = sys::MkdirAll(target, 0700)) return e;
      return sys::Chmod(target, copy.mode & 0777);
    }
    if (!copy.IsFile()) return {};
    if (!sys::SameFile(copyPath, target, copy)) return sys::CopyFile(copyPath, target, copy);
    // Equal bytes are not written again; what the session changed around them is put
    // back in place (a file saved through a temporary name is born anew, and plain).
    auto t = sys::Lstat(target);
    if (!t) return t.error();
    if (t->hidden == copy.hidden && t->system == copy.system && t->btime == copy.btime) return {};
    return sys::SetExtra(target, copy);
  }

 private:
  const std::string& dir_;
  const std::string& backup_;
  Result<std::string> keptData_;
  std::set<std::string> kept_;
};

// Removes everything in dir, the entry `last` after all the others, then dir.
Error removeLastOf(const std::string& dir, const std::string& last) {
  if (!last.empty()) {
    sys::Listing l = sys::ReadDir(dir);
    if (l.err && !l.err.Is(sys::ErrNotExist)) return l.err;
    for (const auto& e : l.entries)
      if (e.name != last)
        if (Error err = sys::RemoveAll(sys::Join({dir, e.name}))) return err;
  }
  return sys::RemoveAll(dir);
}

}  // namespace

Error restoreGuard(const std::string& dir, const std::string& backup, bool existed, const std::string& last) {
  if (!existed) return removeLastOf(dir, last);
  // Without the copy nothing can be told apart from what the session added: touch
  // nothing rather than delete the user's files.
  if (auto b = sys::Lstat(backup); !b || !b->IsDir())
    return b ? Error::New("copia di sicurezza non valida: " + backup) : b.error();

  // `last` is put back (or removed) after everything else, in one step: while the
  // restore is unfinished it still holds what tells recovery to finish it.
  bool deferred = false;
  if (!last.empty()) {
    auto copy = sys::Lstat(sys::Join({backup, last}));
    deferred = !copy || !copy->IsDir();
  }
  auto isLast = [&](const std::string& rel) { return deferred && rel == last; };
  restorer r(dir, backup);

  // A folder that has gone holds nothing to delete. Any other entry that cannot be
  // seen stops the restore before anything is deleted: what the session added there
  // would otherwise stay, and the restore would count as finished.
  std::vector<std::string> added;
  Error listed = sys::Walk(dir, [&](const sys::WalkItem& it) -> Error {
    if (it.err) return it.err.Is(sys::ErrNotExist) ? Error{} : it.err;
    if (it.rel == "." || isLast(it.rel)) return {};
    auto add = r.added(it.rel, *it.info);
    if (!add) return add.error();
    if (!*add) return {};
    added.push_back(it.path);
    return it.info->IsDir() ? sys::ErrSkipDir : Error{};
  });
  if (listed) return listed;
  for (const auto& p : added)
    if (Error e = sys::RemoveAll(p)) return e;

  Error err = sys::Walk(backup, [&](const sys::WalkItem& it) -> Error {
    if (it.err) return it.err;
    if (isLast(it.rel)) return {};
    return r.put(it.path, it.rel, *it.info);
  });
  if (err) return err;
  if (!deferred) return syncTree(dir);

  std::string live = sys::Join({dir, last}), copy = sys::Join({backup, last});
  auto fi = sys::Lstat(live);
  if (!fi && !fi.error().Is(sys::ErrNotExist)) return fi.error();
  if (fi) {
    auto add = r.added(last, *fi);
    if (!add) return add.error();
    if (*add)
      if (Error e = sys::RemoveAll(live)) return e;
  }
  auto ci = sys::Lstat(copy);
  if (!ci) return ci.error().Is(sys::ErrNotExist) ? Error{} : ci.error();
  if (Error e = r.put(copy, last, *ci)) return e;
  // Removals and new names on the disk before the copy may go.
  return syncTree(dir);
}

}  // namespace tervan::rustdesk
