#include "app/webview2_profile.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <string_view>

#include "app/webview.h"
#include "base/text.h"
#include "rustdesk/state_dir.h"
#include "sys/files/fs.h"
#include "sys/win/registry.h"
#include "sys/win/wide.h"

namespace tervan::app {

namespace {


// Roaming application data as the shell names it (not the APPDATA variable, which a
// parent process may have set otherwise): the folder that the user's shell folders
// record in the registry, where folder redirection puts a share, and where the shell
// itself reads it. Read there directly: asking the shell (SHGetKnownFolderPath) loads
// shell32 and ole32 and a dozen libraries behind them, which the text mode and the
// watchdog need for nothing else and which cost them more than the rest of their
// start under Wine. The shell is asked only when the record holds no whole path.
// Empty when there is no such folder.
std::string roamingAppData() {
  std::wstring dir;
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                    0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
    dir = sys::win::RegistryText(key, L"AppData", true);
    RegCloseKey(key);
  }
  if (sys::IsAbs(sys::Narrow(dir))) return sys::Narrow(dir);
  PWSTR p = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &p);
  std::string out = SUCCEEDED(hr) && p ? sys::Narrow(p) : std::string();
  CoTaskMemFree(p);  // also after a failure
  return out;
}

// Whether a folder bears the name that an older build gave its profile there: that of
// the exe it ran as, when that was one of our names ("quillo-tervan.exe",
// "quillo-tervan-dev.exe", a copy a browser saved as "quillo-tervan (1).exe"), with
// ".webview2" when that exe lay in the very same folder. Never the name this exe runs
// under: a copy renamed "setup.exe" would take another program's "setup.exe" folder.
bool olderProfileName(const std::string& entry) {
  constexpr std::string_view kBesideExe = ".webview2";
  std::string name = text::ToLowerASCII(entry);
  if (name.ends_with(kBesideExe)) name.resize(name.size() - kBesideExe.size());
  return name.starts_with("quillo-tervan") && name.ends_with(".exe");
}

// Older builds kept the profile in roaming application data, named after the exe: one
// whose removal had to wait for the browser stayed there when the next start ran under
// another name, and none should stay on a file server.
void removeRoamingProfiles() {
  std::string roaming = roamingAppData();
  if (roaming.empty()) return;
  for (const auto& e : sys::ReadDir(roaming).entries)
    if (e.kind == sys::FileKind::Dir && olderProfileName(e.name))
      (void)removeProfile(sys::Join({roaming, e.name}));  // one still held waits for the next start
}

}  // namespace

Result<std::string> profileFolder() {
  auto [root, err] = rustdesk::Root();
  if (err) return Fail(err);
  return sys::Join({root, rustdesk::kWindowProfileName});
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
