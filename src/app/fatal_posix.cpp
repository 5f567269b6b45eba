#include "app/fatal.h"
#include "sys/program/stdio.h"

namespace tervan::app {

void fatal(const std::string& text) { sys::WriteStderr(text + "\n"); }

}  // namespace tervan::app
