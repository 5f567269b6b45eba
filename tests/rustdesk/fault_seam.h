#pragma once
// The file and process services' fault hook, programmable by the recovery tests.
// Unless armed for every thread, only operations made on the thread that armed it
// count (the engine's watcher and child-waiting threads do not), and only those the
// filter admits.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tervan::faults {

enum class Mode {
  Count,  // nothing fails: only count
  Once,   // the N-th operation fails, the rest succeed
  Dead,   // the N-th and every later one fail, as if the process had stopped dead there
  // The N-th operation is refused kHeldTimes times in a row as a file held by another
  // program is (the error wraps sys::ErrHeld), then succeeds. The file services try
  // again at once, so the refusals are the N-th to the (N + kHeldTimes - 1)-th.
  Held,
  // The N-th rename happens, then the power goes: the renamed file's data is lost (it
  // reads back zero-filled, or empty) and every later operation fails.
  TornZero,
  TornEmpty,
};

inline constexpr int kHeldTimes = 3;

using Filter = std::function<bool(std::string_view op, std::string_view path)>;

// Which threads' operations count.
enum class Threads {
  Arming,  // only the arming thread's: the count does not depend on timing
  Every,   // every thread's, for a fault that must meet the engine's own tasks
};

// Arms the hook for the object's life.
class Armed {
 public:
  Armed(Mode mode, int n, Filter counts, Threads threads = Threads::Arming);
  ~Armed();
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;

  int count() const;  // operations counted so far
  int renames() const;  // renames counted so far
  // "op path" of each counted operation, in order, for messages.
  std::vector<std::string> log() const;
  // The file whose data a torn fault lost, once it has.
  std::string torn() const;
  // Stops failing and counting (the process "died"; what follows is another life).
  void disarm();
};

// While one lives, the arming thread's operations are neither counted nor failed:
// the test plays another program (RustDesk changing its files).
class Muted {
 public:
  Muted();
  ~Muted();
  Muted(const Muted&) = delete;
  Muted& operator=(const Muted&) = delete;
};

// While one lives, the system refuses to terminate or kill the process `pid` (access
// denied, wrapping sys::ErrProcessRefused) on every thread, as it refuses a process
// that runs elevated; it can still be opened, looked at and waited for.
class Refused {
 public:
  explicit Refused(uint32_t pid);
  ~Refused();
  Refused(const Refused&) = delete;
  Refused& operator=(const Refused&) = delete;

 private:
  uint32_t pid_;
};

}  // namespace tervan::faults
