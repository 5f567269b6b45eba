#pragma once
// The machine's processes: a fresh list, and handles to control any of them.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "sys/files/fs.h"

namespace tervan::sys {

// Who runs a process, as the process list tells it without opening the process.
enum class Runner {
  Unknown,  // the list does not say
  Us,       // this program's account, in its logon session
  System,   // the system's account (Linux: root), in this logon session
  Other,    // another account, or another logon session
};

// One process of a list. The name is the executable file name without directory.
struct ProcessEntry {
  uint32_t pid = 0;
  std::string_view name;
  Runner runner = Runner::Unknown;
};

using ProcessVisitor = std::function<void(const ProcessEntry&)>;

// Calls visit for every process of a fresh snapshot, in the list's order, on the
// caller's thread; for nothing when no snapshot can be taken, and then answers false.
// Windows: a Toolhelp snapshot, with each process's logon session from the system's
// process information and its account from the terminal services'
// list (which names other users' processes only to an administrator) compared with
// ours, where they can be had: without ours, only another logon session says Other.
// Linux: /proc, the name being the last element of the program file's path (the
// kernel's short name when that is unreadable), the runner from the real user id;
// processes that have ended or are ending (zombies, exiting) left out.
bool EachProcess(const ProcessVisitor& visit);

// Found, wrapped, in what Open and ImagePath return when the process has
// already ended: one that ends between the list and a look at it is not one that
// refuses to be looked at.
extern const Error ErrProcessGone;

// Found, wrapped, in what Open and Terminate return when the system refuses us the
// process (access denied): one that runs elevated, as another user or as the system.
// Such a process cannot be stopped by us; it may still end by itself.
extern const Error ErrProcessRefused;

// A process of the machine opened for inspection, termination and waiting; the
// handle is never inherited. Linux: a pidfd, and opening fails without the
// permission to signal the process.
class ProcessHandle {
 public:
  static Result<ProcessHandle> Open(uint32_t pid);

  ProcessHandle(ProcessHandle&&) noexcept;
  ProcessHandle& operator=(ProcessHandle&&) noexcept;
  ~ProcessHandle();

  // Full path of the program file (Linux: already resolved, without " (deleted)").
  Result<std::string> ImagePath() const;
  // Success also when the process has already ended.
  Error Terminate(uint32_t exit_code) const;
  // Waits at most `limit` for the process to end; whether it has ended.
  bool WaitFor(std::chrono::milliseconds limit) const;

  struct State;

 private:
  explicit ProcessHandle(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};


// sys::kSeparator as a function, for callers that began with it.
inline char PathSeparator() { return kSeparator; }

}  // namespace tervan::sys
