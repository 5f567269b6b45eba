#include <windows.h>

#include "sys/program/env.h"
#include "sys/win/wide.h"

namespace tervan::sys {

bool LookupEnv(const std::string& name, std::string& value) {
  std::wstring wname = Widen(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
    value.clear();
    return true;
  }
  std::wstring w(n, L'\0');
  DWORD got = GetEnvironmentVariableW(wname.c_str(), w.data(), n);
  w.resize(got);
  value = Narrow(w);
  return true;
}

std::vector<std::string> Environ() {
  std::vector<std::string> out;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return out;
  for (wchar_t* p = block; *p; p += wcslen(p) + 1) out.push_back(Narrow(p));
  FreeEnvironmentStringsW(block);
  return out;
}

std::string TempDir() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp";
  std::wstring w(buf, n);
  if (w.size() > 3 && (w.back() == L'\\' || w.back() == L'/')) w.pop_back();
  return Narrow(w);
}

}  // namespace tervan::sys
