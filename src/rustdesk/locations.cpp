#include "rustdesk/locations.h"

#include "sys/program/env.h"
#include "sys/files/fs.h"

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

}  // namespace tervan::rustdesk
