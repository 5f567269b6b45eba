#include <windows.h>

#include "app/host.h"
#include "sys/win/wide.h"

namespace tervan::app {

namespace {

std::wstring QueryString(HKEY key, const wchar_t* name) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return {};
  std::wstring v(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(v.data()), &size) != ERROR_SUCCESS)
    return {};
  v.resize(wcsnlen(v.c_str(), v.size()));
  return v;
}

}  // namespace

std::string osName() {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                    KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return "Windows";
  std::string product = sys::Narrow(QueryString(key, L"ProductName"));
  std::string build = sys::Narrow(QueryString(key, L"CurrentBuild"));
  RegCloseKey(key);
  if (product.empty()) product = "Windows";
  return product + " (build " + build + ")";
}

std::string hostName() {
  DWORD n = 0;
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &n);
  if (n == 0) return {};
  std::wstring w(n, L'\0');
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, w.data(), &n)) return {};
  w.resize(n);
  return sys::Narrow(w);
}

}  // namespace tervan::app
