#include <windows.h>

#include "app/fatal.h"
#include "sys/wide.h"

namespace tervan::app {

void fatal(const std::string& text) {
  MessageBoxW(nullptr, sys::Widen(text).c_str(), L"Quillo Tervan", MB_OK | MB_ICONERROR);
}

}  // namespace tervan::app
