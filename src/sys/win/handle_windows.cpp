#include "sys/win/handle.h"

#include <windows.h>

namespace tervan::sys::win {

bool Handle::Close() {
  if (!h_) return true;
  return CloseHandle(std::exchange(h_, nullptr)) != 0;
}

}  // namespace tervan::sys::win
