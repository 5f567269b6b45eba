#pragma once
// The client's two ways out: the main flow's end, and an end request (a signal,
// log-off) served on a task of its own. Neither lets go of the instance lock by hand:
// it ends with the process. Let go while an end task still restores the user's
// configuration, it would let the watchdog recover the same run directory meanwhile.
#include <functional>
#include <mutex>

#include "base/sync.h"

namespace tervan::app {

class processEnd {
 public:
  // `exit` ends the process with a code (std::_Exit in the program).
  explicit processEnd(std::function<void(int)> exit) : exit_(std::move(exit)) {}

  // Serves an end request: `shutdown` ends the sessions, then the process ends with 130.
  void requested(const std::function<void()>& shutdown);
  // The main flow's end with `code`. While an end request is served, only that one
  // ends the process: this waits for it (for good, in the program).
  void finished(int code);

 private:
  std::function<void(int)> exit_;
  Mutex mu_;
  CondVar cv_;
  bool requested_ = false, done_ = false;
};

}  // namespace tervan::app
