#include "sys/files/replace.h"

#include <functional>
#include <optional>

#include "sys/crypto/random.h"
#include "sys/crypto/sha256.h"

namespace tervan::sys {

namespace {

// The one sequence of a replacement: `fill` writes the new file `tmp`, which is then
// flushed (on the disk before its name is: a rename that outlives a power cut must not
// bring back a file whose bytes did not), closed, given `finish` and renamed over path.
// A temporary file that fails on the way is worth nothing and goes; one that cannot be
// created is left, as the name may hold someone else's entry.
Error replaceThrough(const std::string& path, const std::string& tmp, uint32_t mode,
                     const std::function<Error(File&)>& fill, const std::function<Error()>& finish) {
  auto f = File::Create(tmp, mode);
  if (!f) return f.error();
  Error err = fill(*f);
  if (!err) err = f->Sync();
  Error closed = f->Close();
  if (!err) err = closed;
  if (!err && finish) err = finish();
  if (!err) err = Rename(tmp, path);
  if (err) (void)Remove(tmp);  // if it stays, it is ours: IsTempName tells it
  return err;
}

}  // namespace

Error ReplaceFile(const std::string& path, std::string_view data, uint32_t mode) {
  return ReplaceFile(path, data, mode, path + ".tmp");
}

Error ReplaceFile(const std::string& path, std::string_view data, uint32_t mode, const std::string& tmp) {
  return replaceThrough(path, tmp, mode, [&](File& f) { return f.Write(data); }, nullptr);
}

Error CopyFile(const std::string& src, const std::string& target, const FileInfo& srcInfo, std::string* digest) {
  if (Error e = MkdirAll(Dir(target), 0700)) return e;
  auto in = File::Open(src);
  if (!in) return in.error();
  auto tmp = TempBeside(target);
  if (!tmp) return tmp.error();
  std::optional<Sha256> sum;
  auto fill = [&](File& out) -> Error {
    if (digest) {
      auto h = Sha256::New();
      if (!h) return h.error();
      sum.emplace(std::move(*h));
    }
    char buf[64 * 1024];
    for (;;) {
      auto n = in->Read(buf, sizeof buf);
      if (!n) return n.error();
      if (*n == 0) return {};
      if (sum) sum->Update(std::string_view(buf, *n));
      if (Error e = out.Write(std::string_view(buf, *n))) return e;
    }
  };
  auto finish = [&]() -> Error {
    if (Error e = Chmod(*tmp, srcInfo.mode & 0777)) return e;
    if (Error e = SetMtime(*tmp, srcInfo.mtime)) return e;
    if (Error e = SetExtra(*tmp, srcInfo)) return e;
    if (!sum) return {};
    auto hex = sum->HexDigest();
    if (!hex) return hex.error();
    *digest = *hex;
    return {};
  };
  return replaceThrough(target, *tmp, 0600, fill, finish);
}

bool SameFile(const std::string& src, const std::string& target, const FileInfo& srcInfo) {
  auto t = Lstat(target);
  if (!t || !t->IsFile()) return false;
  if (t->mode != srcInfo.mode || t->size != srcInfo.size) return false;
  auto a = ReadFile(src);
  auto b = ReadFile(target);
  return a && b && *a == *b;
}

Result<std::string> TempBeside(const std::string& path) {
  auto id = RandomHex(8);
  if (!id) return Fail(id.error());
  return path + ".tervan-" + *id + ".tmp";
}

bool IsTempName(std::string_view name) {
  constexpr std::string_view mark = ".tervan-", end = ".tmp";
  constexpr size_t digits = 16, tail = mark.size() + digits + end.size();
  if (name.size() <= tail || !name.ends_with(end)) return false;
  std::string_view t = name.substr(name.size() - tail);
  if (!t.starts_with(mark)) return false;
  for (char c : t.substr(mark.size(), digits))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace tervan::sys
