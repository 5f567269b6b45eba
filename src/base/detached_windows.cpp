#include "base/detached.h"

#include <atomic>
#include <list>
#include <mutex>
#include <thread>

#include "base/sync.h"

namespace tervan {

namespace {

struct Started {
  std::thread thread;
  std::atomic<bool> finished = false;
};

// Never destroyed: the threads still running at exit are left as they are.
struct Register {
  Mutex mu;
  std::list<Started> threads;
};

Register& threads() {
  static Register* r = new Register;
  return *r;
}

}  // namespace

void startDetached(std::function<void()> fn) {
  Register& r = threads();
  std::lock_guard lock(r.mu);
  // A finished one is at most returning from its function: the join is short.
  for (auto it = r.threads.begin(); it != r.threads.end();) {
    if (it->finished) {
      it->thread.join();
      it = r.threads.erase(it);
    } else {
      ++it;
    }
  }
  Started& s = r.threads.emplace_back();
  try {
    s.thread = std::thread([fn = std::move(fn), &s]() mutable {
      // Marked only once the function and what it holds are gone.
      struct Mark {
        std::atomic<bool>& finished;
        ~Mark() { finished = true; }
      } mark{s.finished};
      auto run = std::move(fn);
      run();
    });
  } catch (...) {
    r.threads.pop_back();
    throw;
  }
}

}  // namespace tervan
