#include "app/webview2_profile.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include "app/webview.h"
#include "sys/fs.h"
#include "sys/process.h"
#include "sys/wide.h"

namespace tervan::app {

namespace {

const Error errNoRoaming = Error::New("no roaming application data");

}  // namespace

Result<std::string> profileFolder() {
  auto exe = sys::ExecutablePath();
  if (!exe) return Fail(exe.error());
  PWSTR appData = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &appData);
  std::string roaming = SUCCEEDED(hr) && appData ? sys::Narrow(appData) : std::string();
  CoTaskMemFree(appData);  // also after a failure
  if (roaming.empty()) return Fail(errNoRoaming);
  std::string dir = sys::Join({roaming, sys::Base(*exe)});
  std::wstring wdir = sys::Widen(dir), wexe = sys::Widen(*exe);
  if (CompareStringOrdinal(wdir.c_str(), -1, wexe.c_str(), -1, TRUE) == CSTR_EQUAL) dir += ".webview2";
  return dir;
}

Error removeProfile(const std::string& dir) {
  auto made = sys::Lstat(sys::Join({dir, "EBWebView"}));
  if (!made) return made.error().Is(sys::ErrNotExist) ? Error{} : made.error();
  return sys::RemoveAll(dir);
}

void removeWindowData() {
  if (auto dir = profileFolder()) (void)removeProfile(*dir);  // still held: the next try's
}

}  // namespace tervan::app
