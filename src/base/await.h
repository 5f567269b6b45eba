#pragma once

#include <algorithm>
#include <chrono>
#include <mutex>

#include "base/sync.h"

namespace tervan {

// How long a wait on a condition variable sleeps before it looks again by itself.
//
// Kept under Wine, also with the system's condition variable (base/sync.h): without
// these looks (here, in the timer service and in the HTTP hops) the tests of one
// program passed hundreds of times there, but whole text-mode sessions stalled now
// and then, waiting past 90 s for a technician who had long taken the request. A
// stall of that kind was later seen once with the looks too, so it tells neither
// that they are needed nor that they are not; until it is understood, every wait
// keeps looking.
inline constexpr std::chrono::seconds kRecheck{1};

// Waits until pred holds, looking again every second even without a wake-up: no wait
// rests on one notify reaching it, so a lost one costs a second, never the wait.
template <class Pred>
void awaitTrue(CondVar& cv, std::unique_lock<Mutex>& lk, Pred pred) {
  while (!cv.wait_for(lk, kRecheck, pred)) {
  }
}

// The same within a limit: whether pred held before it ran out.
template <class Pred>
bool awaitFor(CondVar& cv, std::unique_lock<Mutex>& lk, std::chrono::steady_clock::duration limit,
              Pred pred) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    auto left = end - std::chrono::steady_clock::now();
    if (left <= left.zero()) return false;
    cv.wait_for(lk, std::min<std::chrono::steady_clock::duration>(left, kRecheck));
  }
  return true;
}

}  // namespace tervan
