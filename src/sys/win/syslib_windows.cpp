#include "sys/win/syslib.h"

#include <windows.h>

#include <map>
#include <mutex>
#include <string>

#include "base/sync.h"
#include "sys/win/wide.h"

namespace tervan::sys {

namespace {

// From the system directory only. A Windows 7 without the update that brought the
// search flags refuses them as an invalid parameter: there the full path does it.
HMODULE loadFromSystem(const std::wstring& name) {
  HMODULE m = LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (m || GetLastError() != ERROR_INVALID_PARAMETER) return m;
  std::wstring dir(MAX_PATH, L'\0');
  UINT n = GetSystemDirectoryW(dir.data(), static_cast<UINT>(dir.size()));
  if (n == 0 || n >= dir.size()) return nullptr;
  dir.resize(n);
  return LoadLibraryExW((dir + L"\\" + name).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace

Result<void*> LoadSystemLibrary(std::string_view name) {
  static Mutex mu;
  static std::map<std::string, HMODULE, std::less<>> loaded;
  std::lock_guard lock(mu);
  if (auto it = loaded.find(name); it != loaded.end()) return static_cast<void*>(it->second);
  HMODULE m = loadFromSystem(Widen(name));
  if (!m)
    return Fail(Error::New("cannot load " + std::string(name) + " from the system directory: error " +
                           std::to_string(GetLastError())));
  loaded.emplace(std::string(name), m);
  return static_cast<void*>(m);
}

Result<void*> SystemProc(std::string_view library, const char* function) {
  auto m = LoadSystemLibrary(library);
  if (!m) return m;
  FARPROC p = GetProcAddress(static_cast<HMODULE>(*m), function);
  if (!p) return Fail(Error::New(std::string(library) + " has no " + function));
  return reinterpret_cast<void*>(p);
}

}  // namespace tervan::sys
