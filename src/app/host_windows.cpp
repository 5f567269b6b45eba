#include <windows.h>

#include "app/host.h"
#include "sys/win/registry.h"
#include "sys/win/wide.h"

namespace tervan::app {

std::string osName() {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                    KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return "Windows";
  std::string product = sys::Narrow(sys::win::RegistryText(key, L"ProductName"));
  std::string build = sys::Narrow(sys::win::RegistryText(key, L"CurrentBuild"));
  RegCloseKey(key);
  if (product.empty()) product = "Windows";
  return product + " (build " + build + ")";
}

std::string hostName() {
  DWORD n = 0;
  // This call only asks for the length, terminator included; the second one sets n to the length
  // without it, which the resize relies on.
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &n);
  if (n == 0) return {};
  std::wstring w(n, L'\0');
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, w.data(), &n)) return {};
  w.resize(n);
  return sys::Narrow(w);
}

}  // namespace tervan::app
