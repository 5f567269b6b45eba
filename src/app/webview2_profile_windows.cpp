#include "app/webview2_profile.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <string_view>

#include "app/webview.h"
#include "base/text.h"
#include "rustdesk/state_dir.h"
#include "sys/files/fs.h"
#include "sys/process/process.h"
#include "sys/win/wide.h"

namespace tervan::app {

namespace {

constexpr char kProfileName[] = "window-profile";

// Roaming application data as the system names it (the registry's shell folders, not
// the APPDATA variable); empty when it has none.
std::string roamingAppData() {
  PWSTR p = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &p);
  std::string out = SUCCEEDED(hr) && p ? sys::Narrow(p) : std::string();
  CoTaskMemFree(p);  // also after a failure
  return out;
}

// Whether a folder bears the name that an older build gave its profile there: that of
// the exe it ran as, any copy of ours ("quillo-tervan (1).exe") or this one (`own`, in
// lower case), with ".webview2" when that exe lay in the very same folder.
bool olderProfileName(const std::string& entry, const std::string& own) {
  constexpr std::string_view kBesideExe = ".webview2";
  std::string name = text::ToLowerASCII(entry);
  if (name.ends_with(kBesideExe)) name.resize(name.size() - kBesideExe.size());
  return (name.starts_with("quillo-tervan") && name.ends_with(".exe")) || name == own;
}

// Older builds kept the profile in roaming application data, named after the exe: one
// whose removal had to wait for the browser stayed there when the next start ran under
// another name, and none should stay on a file server.
void removeRoamingProfiles() {
  std::string roaming = roamingAppData();
  if (roaming.empty()) return;
  auto exe = sys::ExecutablePath();
  std::string own = exe ? text::ToLowerASCII(sys::Base(*exe)) : std::string();
  for (const auto& e : sys::ReadDir(roaming).entries)
    if (e.kind == sys::FileKind::Dir && olderProfileName(e.name, own))
      (void)removeProfile(sys::Join({roaming, e.name}));  // one still held waits for the next start
}

}  // namespace

Result<std::string> profileFolder() {
  auto [root, err] = rustdesk::Root();
  if (err) return Fail(err);
  return sys::Join({root, kProfileName});
}

Error removeProfile(const std::string& dir) {
  auto made = sys::Lstat(sys::Join({dir, "EBWebView"}));
  if (!made) return made.error().Is(sys::ErrNotExist) ? Error{} : made.error();
  return sys::RemoveAll(dir);
}

void removeWindowData() {
  if (auto dir = profileFolder()) (void)removeProfile(*dir);  // still held: the next start's
  removeRoamingProfiles();
}

}  // namespace tervan::app
