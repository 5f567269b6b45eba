// The current user's proxy settings through WinHTTP: Internet Options as
// WinHttpGetIEProxyConfigForCurrentUser reports them, and WinHttpGetProxyForUrl for an
// automatic configuration script or automatic detection.
#include <windows.h>
#include <winhttp.h>

#include <mutex>

#include "sys/http/http_proxy.h"
#include "sys/win/syslib.h"
#include "sys/win/wide.h"

namespace tervan::sys::http::system_proxy {

namespace {

// Frees what WinHTTP allocated for the caller.
std::string take(LPWSTR s) {
  if (!s) return {};
  std::string out = Narrow(s);
  GlobalFree(s);
  return out;
}

}  // namespace

std::optional<SystemSettings> Read() {
  auto get = SystemFunction<decltype(&WinHttpGetIEProxyConfigForCurrentUser)>("winhttp.dll",
                                                                              "WinHttpGetIEProxyConfigForCurrentUser");
  if (!get) return std::nullopt;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG c{};
  if (!(*get)(&c)) return std::nullopt;
  SystemSettings s;
  s.autoDetect = c.fAutoDetect;
  s.autoConfigURL = take(c.lpszAutoConfigUrl);
  s.proxy = take(c.lpszProxy);
  s.bypass = take(c.lpszProxyBypass);
  return s;
}

Result<std::string> Discover(const SystemSettings& s, const URL& target) {
  auto open = SystemFunction<decltype(&WinHttpOpen)>("winhttp.dll", "WinHttpOpen");
  auto find = SystemFunction<decltype(&WinHttpGetProxyForUrl)>("winhttp.dll", "WinHttpGetProxyForUrl");
  if (!open) return Fail(open.error());
  if (!find) return Fail(find.error());
  // One session for the process, so that WinHTTP keeps the script it fetched.
  static HINTERNET session = nullptr;
  static std::once_flag once;
  std::call_once(once, [&] {
    session = (*open)(L"", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  });
  if (!session) return Fail(Error::New("proxy discovery: no WinHTTP session"));
  std::wstring script = Widen(s.autoConfigURL);
  WINHTTP_AUTOPROXY_OPTIONS o{};
  if (s.autoDetect) {
    o.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    o.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (!script.empty()) {
    o.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    o.lpszAutoConfigUrl = script.c_str();
  }
  std::wstring url = Widen(target.String());
  WINHTTP_PROXY_INFO info{};
  BOOL ok = (*find)(session, url.c_str(), &o, &info);
  if (!ok && GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
    // The script's server asked for the user's logon, as an intranet server may.
    o.fAutoLogonIfChallenged = TRUE;
    ok = (*find)(session, url.c_str(), &o, &info);
  }
  if (!ok) return Fail(Error::New("proxy discovery failed: error " + std::to_string(GetLastError())));
  std::string list = take(info.lpszProxy);
  take(info.lpszProxyBypass);
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) list.clear();
  return list;
}

}  // namespace tervan::sys::http::system_proxy
