#include "rustdesk/state_dir.h"

#include "sys/program/env.h"
#include "sys/files/fs.h"
#include "sys/crypto/random.h"

namespace tervan::rustdesk {

std::pair<std::string, Error> Root() {
  std::string base = sys::Getenv("LocalAppData");
  if (base.empty()) base = sys::TempDir();
  std::string root = sys::Join({base, kAppDirName});
  // A relative LocalAppData would tie the state to the working directory, and the
  // breadcrumb's paths must stay valid from any working directory.
  if (auto abs = sys::Abs(root)) root = *abs;
  return {root, mkPrivate(root)};
}

Error mkPrivate(const std::string& path) {
  if (Error e = sys::MkdirAll(path, 0700)) return e;
  return sys::Chmod(path, 0700);
}

Result<std::string> newRunDir(const std::string& parent) {
  auto id = sys::RandomHex(8);
  if (!id) return Fail(id.error());
  std::string dir = sys::Join({parent, std::string(kRunDirPrefix) + *id});
  if (Error e = mkPrivate(dir)) return Fail(e);
  return dir;
}

bool isRunDirName(std::string_view name) { return name.starts_with(kRunDirPrefix); }

std::vector<std::string> runDirs(const std::string& stateDir) {
  std::vector<std::string> out;
  for (const auto& e : sys::ReadDir(stateDir).entries)
    if (e.kind == sys::FileKind::Dir && isRunDirName(e.name)) out.push_back(sys::Join({stateDir, e.name}));
  return out;
}

}  // namespace tervan::rustdesk
