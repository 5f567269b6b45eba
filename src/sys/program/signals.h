#pragma once
// The process's end requests: interrupt, termination and hang-up signals on Linux;
// on Windows Ctrl+C, Ctrl+Break and console close, and log-off and shutdown, which a
// program without a console hears only through a top-level window.
#include <functional>

namespace tervan::sys {

// From now on the first end request runs `handler` on a thread of its own; later
// requests are absorbed. The handler is expected to end the process itself; on
// Windows, log-off and shutdown wait for it, since the process goes when it returns.
void OnEndRequest(std::function<void()> handler);

}  // namespace tervan::sys
