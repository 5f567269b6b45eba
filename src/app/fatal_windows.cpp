#include <windows.h>

#include "app/fatal.h"
#include "sys/win/wide.h"

namespace tervan::app {

void fatal(const std::string& text) {
  // With no owner window it could open behind whatever the user looks at, unseen while
  // the program waits for it.
  MessageBoxW(nullptr, sys::Widen(text).c_str(), L"Quillo Tervan",
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

}  // namespace tervan::app
