#include "rustdesk/guard.h"

#include <set>

namespace tervan::rustdesk {

namespace {

const Error ErrTooBig = Error::New("configurazione esistente troppo grande per il backup");

std::string keptListPath(const std::string& backup) { return backup + ".links"; }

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
    return copyFile(it.path, copy, *it.info);
  });
  if (err) return {g, err};
  return {g, sys::WriteFile(keptListPath(backup), encodeKept(others), 0600)};
}

Error restoreGuard(const std::string& dir, const std::string& backup, bool existed) {
  if (!existed) return sys::RemoveAll(dir);
  // Without the copy nothing can be told apart from what the session added: touch
  // nothing rather than delete the user's files.
  if (auto b = sys::Lstat(backup); !b || !b->IsDir())
    return b ? Error::New("copia di sicurezza non valida: " + backup) : b.error();

  // Without the list (a snapshot by an older client, a damaged run directory) every
  // such entry counts as the user's: keeping one too many beats deleting theirs.
  auto keptData = sys::ReadFile(keptListPath(backup));
  std::set<std::string> kept = keptData ? decodeKept(*keptData) : std::set<std::string>{};
  auto wasThere = [&](const std::string& rel) { return !keptData || kept.contains(rel); };

  std::vector<std::string> added;
  // Errors of this walk are ignored on purpose: what cannot be seen is not deleted.
  (void)sys::Walk(dir, [&](const sys::WalkItem& it) -> Error {
    if (it.err || it.rel == ".") return {};
    auto copy = sys::Lstat(sys::Join({backup, it.rel}));
    bool live = it.info->IsDir();
    if (!copy) {
      if (!copy.error().Is(sys::ErrNotExist)) return {};
      if (!live && !it.info->IsFile() && wasThere(it.rel)) return {};
    } else if (copy->IsDir() == live) {
      return {};
    }
    // New, or a file where a directory was (or the reverse): the copy's own entry
    // can only be put back once this one is gone.
    added.push_back(it.path);
    return live ? sys::ErrSkipDir : Error{};
  });
  for (const auto& p : added)
    if (Error e = sys::RemoveAll(p)) return e;

  return sys::Walk(backup, [&](const sys::WalkItem& it) -> Error {
    if (it.err) return it.err;
    std::string target = sys::Join({dir, it.rel});
    if (it.info->IsDir()) {
      if (sys::Lstat(target)) return {};
      if (Error e = sys::MkdirAll(target, 0700)) return e;
      return sys::Chmod(target, it.info->mode & 0777);
    }
    if (!it.info->IsFile() || same(it.path, target, *it.info)) return {};
    return copyFile(it.path, target, *it.info);
  });
}

bool same(const std::string& src, const std::string& target, const sys::FileInfo& srcInfo) {
  auto t = sys::Lstat(target);
  if (!t || !t->IsFile()) return false;
  if (t->mode != srcInfo.mode || t->size != srcInfo.size) return false;
  auto a = sys::ReadFile(src);
  auto b = sys::ReadFile(target);
  return a && b && *a == *b;
}

Error copyFile(const std::string& src, const std::string& target, const sys::FileInfo& srcInfo) {
  if (Error e = sys::MkdirAll(sys::Dir(target), 0700)) return e;
  auto in = sys::File::Open(src);
  if (!in) return in.error();
  (void)sys::Remove(target);  // whatever stands there goes; creating the file reports what matters
  auto out = sys::File::Create(target, 0600);
  if (!out) return out.error();
  Error err;
  char buf[64 * 1024];
  for (;;) {
    auto n = in->Read(buf, sizeof buf);
    if (!n) {
      err = n.error();
      break;
    }
    if (*n == 0) break;
    if ((err = out->Write(std::string_view(buf, *n)))) break;
  }
  Error closed = out->Close();
  if (!err) err = closed;
  if (err) {
    (void)sys::Remove(target);  // a partial copy is worth nothing; the next attempt copies again
    return err;
  }
  if (Error e = sys::Chmod(target, srcInfo.mode & 0777)) return e;
  return sys::SetMtime(target, srcInfo.mtime);
}

}  // namespace tervan::rustdesk
