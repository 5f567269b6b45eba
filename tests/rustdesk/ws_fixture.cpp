#include "ws_fixture.h"

#include <gtest/gtest.h>

#include "sys/crypto/random.h"
#include "sys/files/fs.h"
#include "sys/program/env.h"

namespace tervan::wstest {

TempDir::TempDir() {
  auto id = sys::RandomHex(6);
  if (!id) ADD_FAILURE() << id.error().text();
  auto base = sys::Abs(sys::TempDir());
  path_ = sys::Join({base ? *base : sys::TempDir(), "tervan-ws-" + id.value_or("")});
  if (Error e = sys::MkdirAll(path_, 0700)) ADD_FAILURE() << e.text();
}

TempDir::~TempDir() {
  // Tests make entries read-only; give the owner back the right to delete them.
  (void)sys::Walk(path_, [](const sys::WalkItem& it) -> Error {
    if (!it.err && (it.info->IsDir() || it.info->IsFile())) (void)sys::Chmod(it.path, it.info->IsDir() ? 0700 : 0600);
    return {};
  });
  if (Error e = RemoveTree(path_)) ADD_FAILURE() << e.text();
}

std::string TempDir::operator/(std::string_view rel) const {
  std::string p(rel);
  for (char& c : p)
    if (c == '/') c = sys::kSeparator;
  return sys::Join({path_, p});
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value, bool unset) : name_(std::move(name)) {
  // Read before the change. had_ tells an unset variable from one set to an empty value, so the
  // destructor can bring back either.
  had_ = sys::LookupEnv(name_, old_);
  if (unset) UnsetEnvVar(name_);
  else SetEnvVar(name_, value);
}

ScopedEnv::~ScopedEnv() {
  if (had_) SetEnvVar(name_, old_);
  else UnsetEnvVar(name_);
}

void Put(const std::string& path, std::string_view data) {
  if (Error e = sys::WriteFile(path, data, 0644)) ADD_FAILURE() << e.text();
}

std::map<std::string, std::string> Describe(const std::string& dir) {
  std::map<std::string, std::string> out;
  (void)sys::Walk(dir, [&](const sys::WalkItem& it) -> Error {
    // An entry that cannot be read still gets a line, so the difference shows in a comparison.
    if (it.err) {
      out[it.rel] = "error " + it.err.text();
      return {};
    }
    const auto& fi = *it.info;
    std::string d = std::to_string(int(fi.kind)) + " " + std::to_string(fi.mode);
    if (fi.IsFile()) {
      // Times are recorded for files alone, since adding or removing entries changes a directory's
      // own time.
      d += " " + sys::ReadFile(it.path).value_or("<unreadable>") + " " + std::to_string(fi.mtime.time_since_epoch().count());
      if (fi.hidden) d += " hidden";
      if (fi.system) d += " system";
      if (fi.btime != SysTime{}) d += " born " + std::to_string(fi.btime.time_since_epoch().count());
    }
    out[it.rel] = d;
    return {};
  });
  return out;
}

}  // namespace tervan::wstest
