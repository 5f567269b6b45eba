#include "app/ending.h"

#include "base/sync.h"

namespace tervan::app {

void processEnd::requested(const std::function<void()>& shutdown) {
  {
    std::lock_guard l(mu_);
    requested_ = true;
  }
  // Runs without mu_ held, so that finished() can meanwhile take it and see requested_.
  shutdown();
  exit_(130);
  std::lock_guard l(mu_);
  done_ = true;
  cv_.notify_all();
}

void processEnd::finished(int code) {
  {
    std::unique_lock l(mu_);
    if (requested_) {
      cv_.wait(l, [&] { return done_; });
      return;
    }
  }
  exit_(code);
}

}  // namespace tervan::app
