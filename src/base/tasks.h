#pragma once
// Threads that are joined, never detached (base/sync.h tells why).
#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <thread>

#include "base/sync.h"

namespace tervan {

// Owns the threads it starts: those that have finished are joined when the next one
// starts, the rest by JoinAll or at the group's end.
class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { JoinAll(); }

  // Runs fn on a thread of its own; throws std::system_error when none can be made.
  // A task counts as finished only once fn and what it holds are gone.
  void Start(std::function<void()> fn);

  // Waits for every task, including those started meanwhile (by a task, say).
  void JoinAll();

  // How many threads it holds, finished or not.
  size_t Held();

 private:
  struct Task {
    std::thread thread;
    std::atomic<bool> finished = false;
  };

  Mutex mu_;
  std::list<Task> tasks_;
};

}  // namespace tervan
