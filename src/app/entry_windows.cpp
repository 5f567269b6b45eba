#include <windows.h>

#include <string>
#include <vector>

#include "app/main.h"
#include "sys/win/wide.h"

// A GUI-subsystem program: the arguments come from the wide command line (as the C
// runtime splits it: shell32, which could split it too, is loaded only for the window)
// so that non-ASCII paths survive, and are handed on as UTF-8.
int wmain(int argc, wchar_t** argv) {
  // Anything loaded later comes from the system directory, never from the exe's own
  // folder (customers run it from Downloads). SetDefaultDllDirectories came to Windows 7
  // with an update: looked up, not imported, so that a system without it still starts
  // (system libraries are then loaded by their full path, see sys::LoadSystemLibrary).
  using setDirsFn = BOOL(WINAPI*)(DWORD);
  auto setDirs = reinterpret_cast<setDirsFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
  if (setDirs)
    setDirs(LOAD_LIBRARY_SEARCH_SYSTEM32);
  else
    SetDllDirectoryW(L"");  // at least the current directory leaves the search
  std::vector<std::string> args;
  std::string program = "quillo-tervan.exe";
  if (argc > 0 && argv[0]) program = tervan::sys::Narrow(argv[0]);
  for (int i = 1; i < argc; ++i) args.push_back(tervan::sys::Narrow(argv[i]));
  return tervan::app::run(program, args);
}
