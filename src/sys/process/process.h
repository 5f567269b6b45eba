#pragma once
// Child processes: start a program with its arguments, working directory and
// environment, read its output, wait for it with cancellation, kill it.
//
// No handle of the caller reaches a child except the ones named here: on Windows
// the inheritable handles are limited to the child's standard streams by a handle
// list, elsewhere every descriptor is closed at exec.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace tervan::sys {

// Where a child's standard output and error go. Standard input is always the null device.
enum class ChildOutput {
  Null,     // the null device
  Capture,  // one pipe for both, read with Child::Read
};

struct SpawnOptions {
  std::string program;            // full path of the program file
  std::vector<std::string> args;  // arguments after the program name
  std::string dir;                // working directory; empty: the caller's
  // The whole environment as name=value entries; none: the caller's.
  std::optional<std::vector<std::string>> env;
  ChildOutput output = ChildOutput::Null;
};

// A started child process, owned. Wait, Kill and Read may run on different threads
// at the same time. Destroying it closes the handles without waiting or killing; on
// Linux a child that was never waited for then stays a zombie until the caller
// ends, so wait for every child that may end while the caller runs.
class Child {
 public:
  static Result<Child> Spawn(const SpawnOptions& options);

  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  uint32_t Pid() const;
  // Waits until the process has ended and returns its exit code (on Linux 128 plus
  // the signal number for a process ended by a signal). When ctx ends first, returns
  // the context's error and leaves the process running. A done context polls.
  Result<int> Wait(const Context& ctx) const;
  // Ends the process at once (exit code 1 on Windows, SIGKILL elsewhere).
  Error Kill() const;
  // Reads captured output: the bytes read, 0 once every holder of the pipe's write
  // end has closed it, or the context's error when ctx ends first.
  Result<size_t> Read(const Context& ctx, char* buf, size_t n) const;

  struct State;

 private:
  explicit Child(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// Starts the watchdog: a process outside the caller's job or session, with null
// standard streams, a hidden window and no handle of the caller, never waited for.
// Environment and working directory are the caller's unless env is given.
Error StartDetached(const std::string& program, const std::vector<std::string>& args,
                    const std::optional<std::vector<std::string>>& env = std::nullopt);

// Ties the children that this process starts from now on to its life: they end
// when it ends, however it ends. Windows: a kill-on-close job holding this process
// (and so every later descendant that does not break away), whose only handle is
// never closed. Linux: every child started by Child::Spawn already carries a
// parent-death signal (SIGKILL); grandchildren are not covered there.
Error TieChildrenToLife();

// Full path of the running executable.
Result<std::string> ExecutablePath();

}  // namespace tervan::sys
