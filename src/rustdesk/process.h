#pragma once
// Process control: whether any RustDesk runs at all, stopping the processes of a
// session (recognised by where their program file lies and when they were
// created), and launching RustDesk.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/event.h"
#include "sys/process/process.h"
#include "sys/process/process_list.h"

namespace tervan::rustdesk {

// How a process is ended, the one policy of the package (as Go's exec.Cmd has Cancel
// and WaitDelay): it is first given `grace` to end by itself (none: not at all), then
// terminated with exit code 1 and, unless the termination failed, given `wait` to
// end. Each caller declares its own.
struct endPolicy {
  Duration grace{};
  Duration wait{};
};
struct endOutcome {
  Error terminate;     // the termination's failure; nothing when it was not needed
  bool ended = false;  // it ended within the policy's limits
};
// P: Error terminate(uint32_t exit_code); bool waitFor(Duration limit), whether it
// ended within the limit.
template <class P>
endOutcome endProcess(P& p, const endPolicy& policy) {
  if (policy.grace > Duration::zero() && p.waitFor(policy.grace)) return {{}, true};
  endOutcome o{p.terminate(1)};
  o.ended = !o.terminate && p.waitFor(policy.wait);
  return o;
}

// A child of ours as endProcess sees it: its grace ends with `ctx` too, the wait after
// the termination does not.
struct childToEnd {
  const sys::Child& child;
  const Context& ctx;
  const Clock& clock;
  bool terminated = false;
  Error terminate(uint32_t) {
    terminated = true;
    return child.Kill();
  }
  bool waitFor(Duration d) const {
    CancelableContext w(terminated ? Context::Background() : ctx, d, clock);
    return bool(child.Wait(w.ctx()));
  }
};

// Whether an executable file name is "rustdesk.exe" under Unicode simple case folding.
bool isRustDeskName(std::string_view name);

// Whether any process's executable name is "rustdesk.exe", whoever started it.
bool othersRunning();
// othersRunning for the other packages: the controller's busy check, the engine's
// check before a launch.
bool OthersRunning();

// Found, wrapped, in what killUnder returns when every process it could not stop is a
// RustDesk that cannot be the session's (another account's or another logon
// session's): it cannot be writing this user's folders.
extern const Error ErrOthersOnly;

// What killUnder and the engine's watcher need of the system. The real one is the
// machine's; tests give it a made-up table to reach the cases real processes cannot show.
class processTable {
 public:
  class process {
   public:
    virtual ~process() = default;
    virtual Result<std::string> imagePath() = 0;
    virtual Error terminate(uint32_t exit_code) = 0;
    // Whether it ended within the limit.
    virtual bool waitFor(Duration limit) = 0;
  };
  virtual ~processTable() = default;
  // False when no list could be taken.
  virtual bool each(const sys::ProcessVisitor& visit) = 0;
  virtual Result<std::unique_ptr<process>> open(uint32_t pid) = 0;
  // A path in the form in which it is compared (sys::ComparablePath).
  virtual std::string comparable(std::string_view path) = 0;
  virtual void pause(Duration d) = 0;
};
// The machine's own processes.
processTable& machineProcesses();

// Where a session's processes run from: its run directory and kill directories.
// Whatever runs from there is the session's, whenever it began: a creation time set
// by a clock that may since have been stepped either way tells nothing, and what
// runs from there runs with the session's program or its configuration.
struct sessionScope {
  std::vector<std::string> dirs;
};

// The processes of one fresh list, as they stand to a session.
struct sessionProcesses {
  bool listed = false;  // false: no list could be taken, nothing can be said
  // Placed under the session's directories.
  std::vector<std::unique_ptr<processTable::process>> ours;
  // RustDesks that cannot be opened or placed and may be the session's: run by this
  // account or the system's in this logon session, or by someone the list does not name.
  int maybeOurs = 0;
  // RustDesks that cannot be opened or placed and cannot be the session's: another
  // account's or another logon session's, which cannot write this user's folders.
  int others = 0;
};
// The one answer to "which processes are the session's". A process that has ended
// since the list, and any other program that cannot be placed, counts nowhere.
Result<sessionProcesses> classify(processTable& table, const sessionScope& scope);

// Stops every process of the session. Up to 3 passes with a 1-second pause after each
// pass that tried a termination; while every survivor of the session is one the
// system refuses us (sys::ErrProcessRefused: elevated), it is looked for again about
// every second for 10 passes more, since such a process may still end by itself.
// Fails with "%d processi RustDesk non terminabili", counting the session's survivors
// of the last pass and every RustDesk anywhere that could not be opened or placed;
// marked ErrOthersOnly when none of them can be the session's. A process list that
// cannot be taken is an error too: nothing can be said stopped when nothing was seen.
// Directories that are empty are left out; none left stops nothing.
Error killUnder(processTable& table, const sessionScope& scope);
Error killUnder(const sessionScope& scope);
// The same for one directory.
Error killUnder(const std::string& dir);
// killUnder for an end of the session: an error only when a process that is, or may
// be, the session's lives on. A stranger's RustDesk that could not be stopped cannot
// write this user's folders, and holds nothing back.
Error stopSession(processTable& table, const sessionScope& scope);

// A launched RustDesk. A task of its own waits for the process so that its end is
// collected; Ended is closed once it has ended. Destroying this stops that task
// (RustDesk itself keeps running: it is stopped by Kill or killUnder).
class Launched {
 public:
  ~Launched();
  Launched(const Launched&) = delete;
  Launched& operator=(const Launched&) = delete;

  uint32_t Pid() const;
  const Event& Ended() const { return ended_; }
  // What endProcess needs of it.
  Error terminate(uint32_t exit_code) const;
  bool waitFor(Duration limit) const;

 private:
  friend Result<std::unique_ptr<Launched>> launch(const std::string&, const std::string&,
                                                  const std::vector<std::string>&);
  explicit Launched(sys::Child child);

  sys::Child child_;
  Event ended_;
  CancelableContext stop_;
  std::jthread waiter_;
};

// Starts `exe` with no arguments in `dir` with exactly `env` (name=value entries),
// standard streams on the null device.
Result<std::unique_ptr<Launched>> launch(const std::string& exe, const std::string& dir,
                                         const std::vector<std::string>& env);

}  // namespace tervan::rustdesk
