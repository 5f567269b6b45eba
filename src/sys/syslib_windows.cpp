#include "sys/syslib.h"

#include <windows.h>

#include <map>
#include <mutex>
#include <string>

#include "sys/wide.h"

namespace tervan::sys {

Result<void*> LoadSystemLibrary(std::string_view name) {
  static std::mutex mu;
  static std::map<std::string, HMODULE, std::less<>> loaded;
  std::lock_guard lock(mu);
  if (auto it = loaded.find(name); it != loaded.end()) return static_cast<void*>(it->second);
  HMODULE m = LoadLibraryExW(Widen(name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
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
