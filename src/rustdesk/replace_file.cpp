#include "rustdesk/replace_file.h"

#include "base/text.h"
#include "sys/files/fs.h"
#include "sys/crypto/random.h"

namespace tervan::rustdesk {

std::function<Error(const std::string&)> beforeReplaceForTest;

Error replaceFile(const std::string& path, std::string_view data, uint32_t mode) {
  return replaceFile(path, data, mode, path + ".tmp");
}

Error replaceFile(const std::string& path, std::string_view data, uint32_t mode, const std::string& tmp) {
  auto f = sys::File::Create(tmp, mode);
  if (!f) return f.error();  // nothing of ours to remove: the name may hold someone else's entry
  // On the disk before its name is: a rename that outlives a power cut must not bring
  // back a file whose bytes did not.
  Error e = f->Write(data);
  if (!e) e = f->Sync();
  Error c = f->Close();
  if (e || c) {
    (void)sys::Remove(tmp);  // a half-written temporary file is worth nothing
    return e ? e : c;
  }
  if (beforeReplaceForTest)
    if (Error e = beforeReplaceForTest(tmp)) return e;
  if (Error e = sys::Rename(tmp, path)) {
    (void)sys::Remove(tmp);  // the target keeps its old content; the copy is not needed
    return e;
  }
  return {};
}

Result<std::string> tempBeside(const std::string& path) {
  auto id = sys::RandomHex(8);
  if (!id) return Fail(id.error());
  return path + ".tervan-" + *id + ".tmp";
}

bool isTempName(std::string_view name) {
  constexpr std::string_view mark = ".tervan-", end = ".tmp";
  constexpr size_t digits = 16, tail = mark.size() + digits + end.size();
  if (name.size() <= tail || !name.ends_with(end)) return false;
  std::string_view t = name.substr(name.size() - tail);
  if (!t.starts_with(mark)) return false;
  for (char c : t.substr(mark.size(), digits))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace tervan::rustdesk
