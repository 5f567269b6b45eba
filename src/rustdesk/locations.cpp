#include "rustdesk/locations.h"

#include <algorithm>

#include "sys/program/env.h"
#include "sys/files/fs.h"
#include "sys/process/process_list.h"

namespace tervan::rustdesk {

locations paths(const std::string&) {
  locations l;
  std::string appdata = sys::Getenv("APPDATA");
  std::string localappdata = sys::Getenv("LOCALAPPDATA");
  if (!appdata.empty()) {
    l.Config = sys::Join({appdata, "RustDesk", "config"});
    l.GuardDirs.push_back(l.Config);
    l.ScratchDirs.push_back(sys::Join({appdata, "RustDesk"}));
    l.ScratchDirs.push_back(sys::Join({appdata, "RustDesk", "log"}));
  }
  if (!localappdata.empty()) {
    l.KillDirs.push_back(sys::Join({localappdata, "rustdesk"}));
    l.ScratchDirs.push_back(sys::Join({localappdata, "rustdesk"}));
  }
  l.Env = sys::Environ();
  return l;
}

bool samePlace(const std::string& a, const std::string& b) { return sys::ComparablePath(a) == sys::ComparablePath(b); }

bool among(const std::string& path, const std::vector<std::string>& places) {
  return std::any_of(places.begin(), places.end(), [&](const std::string& p) { return samePlace(path, p); });
}

}  // namespace tervan::rustdesk
