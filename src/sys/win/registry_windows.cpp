#include "sys/win/registry.h"

namespace tervan::sys::win {

namespace {

std::wstring expanded(const std::wstring& s) {
  DWORD n = ExpandEnvironmentStringsW(s.c_str(), nullptr, 0);
  if (n == 0) return {};
  std::wstring out(n, L'\0');
  DWORD got = ExpandEnvironmentStringsW(s.c_str(), out.data(), n);
  if (got == 0 || got > n) return {};  // the environment changed in between
  out.resize(got - 1);
  return out;
}

}  // namespace

std::wstring RegistryText(HKEY key, const wchar_t* name, bool expand) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return {};
  std::wstring v(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(v.data()), &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return {};
  v.resize(wcsnlen(v.c_str(), v.size()));  // stored with or without its terminator
  return expand && type == REG_EXPAND_SZ ? expanded(v) : v;
}

}  // namespace tervan::sys::win
