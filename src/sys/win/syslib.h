#pragma once
// Windows build only. System libraries that are not KnownDLLs (winhttp, crypt32,
// bcrypt, ...) are loaded at run time from the system directory alone and never
// named in the import table: the program runs from Downloads, where a planted DLL
// of the same name must never be picked up.
#include <string_view>

#include "base/error.h"

namespace tervan::sys {

// The module, loaded from the system directory once and kept for the process's life.
Result<void*> LoadSystemLibrary(std::string_view name);
// An exported function of `library` (loaded as above), or an error naming it.
Result<void*> SystemProc(std::string_view library, const char* function);

// SystemProc cast to the function's type, e.g. SystemFunction<decltype(&WinHttpOpen)>.
template <class F>
Result<F> SystemFunction(std::string_view library, const char* function) {
  auto p = SystemProc(library, function);
  if (!p) return Fail(p.error());
  return reinterpret_cast<F>(*p);
}

}  // namespace tervan::sys
