#pragma once
#include "app/ui.h"

namespace tervan::app {

// The client after the flags: workspace, lock, recovery, watchdog, Console client,
// controller, user interface, shutdown. Returns the exit code.
int startup(bool cli);
// The same with the window made by `window` (the tests' stand-in runtime).
int startup(bool cli, const webViewFactory& window);
// The watchdog mode (rustdesk::kReapFlag): 0 when recovery completed, 1 when it failed.
int reaper();

}  // namespace tervan::app
