/*
 * Hands fn to a new thread and detaches it immediately.
 */
#include "base/detached.h"

#include <thread>

namespace tervan {

void startDetached(std::function<void()> fn) { std::thread(std::move(fn)).detach(); }

}  // namespace tervan
