#include "app/startup.h"

namespace tervan::app {

// The workspace, the Console client and the user interfaces are wired in here as
// they arrive; until then the client has nothing to run.
int startup(bool /*cli*/) { return 0; }

int reaper() { return 0; }

}  // namespace tervan::app
