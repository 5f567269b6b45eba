#pragma once

#include <functional>

namespace tervan {

// Runs fn on a thread of its own that nobody waits for, as std::thread(fn).detach()
// would; throws std::system_error when no thread can be made.
//
// On Windows the thread is kept joinable instead, and joined by a later start once it
// has finished (base/sync.h tells why); one still running when the process ends is
// simply left. Elsewhere it is detached (a finished thread left unjoined would be
// reported as leaked by the thread checker).
void startDetached(std::function<void()> fn);

}  // namespace tervan
