#include "base/tasks.h"

#include <mutex>

namespace tervan {

void TaskGroup::Start(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  // Joined before the next is made, as Windows' startDetached always did: a finished
  // one is at most returning from its function, so the join is short.
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->finished) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  Task& t = tasks_.emplace_back();
  try {
    t.thread = std::thread([fn = std::move(fn), &finished = t.finished]() mutable {
      struct Mark {
        std::atomic<bool>& finished;
        ~Mark() { finished = true; }
      } mark{finished};
      auto run = std::move(fn);  // destroyed before mark
      run();
    });
  } catch (...) {
    tasks_.pop_back();
    throw;
  }
}

void TaskGroup::JoinAll() {
  for (;;) {
    std::list<Task> all;
    {
      std::lock_guard lock(mu_);
      all.swap(tasks_);
    }
    if (all.empty()) return;
    for (auto& t : all) t.thread.join();
  }
}

size_t TaskGroup::Held() {
  std::lock_guard lock(mu_);
  return tasks_.size();
}

}  // namespace tervan
