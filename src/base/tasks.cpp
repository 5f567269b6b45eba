#include "base/tasks.h"

#include <mutex>

namespace tervan {

void TaskGroup::Start(std::function<void()> fn) {
  std::list<Task> over;
  {
    std::lock_guard lock(mu_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      auto next = std::next(it);
      if (it->finished) over.splice(over.end(), tasks_, it);
      it = next;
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
  // A finished one is at most returning from its function: the join is short.
  for (auto& t : over) t.thread.join();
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
