#include "base/detached.h"

#include "base/tasks.h"

namespace tervan {

void startDetached(std::function<void()> fn) {
  // Never destroyed: the threads still running at exit are left as they are.
  static TaskGroup* threads = new TaskGroup;
  threads->Start(std::move(fn));
}

}  // namespace tervan
