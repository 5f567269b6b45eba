#pragma once

#include <functional>

namespace tervan {

// Runs fn on a thread of its own that nobody waits for, as std::thread(fn).detach()
// would; throws std::system_error when no thread can be made.
//
// On Windows the thread is not detached: mingw-w64's thread library recycles a
// detached thread's bookkeeping while that thread is still ending, and under Wine a
// thread made at that moment was seen never to run at all. Each one is kept joinable
// instead and joined by a later start once it has finished; one still running when
// the process ends is simply left. Elsewhere it is detached (a finished thread left
// unjoined would be reported as leaked by the thread checker).
void startDetached(std::function<void()> fn);

}  // namespace tervan
