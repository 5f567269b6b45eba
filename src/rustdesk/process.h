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

// Whether an executable file name is "rustdesk.exe" under Unicode simple case folding.
bool isRustDeskName(std::string_view name);

// visit(process id, executable name) for every process of a fresh process list;
// false when no list could be taken.
bool eachProcess(const sys::ProcessVisitor& visit);
// Whether any process's executable name is "rustdesk.exe", whoever started it.
bool othersRunning();
// othersRunning for the other packages: the controller's busy check, the engine's
// check before a launch.
bool OthersRunning();

// Stops every process whose program file lies under `dir` and whose creation time
// is inside [lower - 1 s, upper]; a zero SysTime is no bound on its side. An empty
// `dir` stops nothing. Up to 3 passes with a 1-second pause after each pass that
// tried a termination. Fails with "%d processi RustDesk non terminabili" when the
// last pass met processes it could not stop, or RustDesk processes anywhere that it
// could not open or place. A process list that cannot be taken is an error too:
// nothing can be said stopped when nothing could be seen.
Error killUnder(const std::string& dir, SysTime lower, SysTime upper);
// The same for the processes under any of `dirs`, in one list per pass: a process that
// waits for another to end (an elevated RustDesk for its main process) ends within
// the same call. While every survivor is one the system refuses us (ErrProcessRefused:
// elevated), it is looked for again about every second for 10 passes more, since such
// a process may still end by itself.
Error killUnder(const std::vector<std::string>& dirs, SysTime lower, SysTime upper);

// What killUnder needs of the system. The real one is the machine's; tests give it
// a made-up table to reach the cases real processes cannot show.
class processTable {
 public:
  class process {
   public:
    virtual ~process() = default;
    virtual Result<std::string> imagePath() = 0;
    virtual Result<SysTime> creationTime() = 0;
    virtual Error terminate(uint32_t exit_code) = 0;
    // Whether it ended within the limit.
    virtual bool waitFor(std::chrono::milliseconds limit) = 0;
  };
  virtual ~processTable() = default;
  // False when no list could be taken.
  virtual bool each(const sys::ProcessVisitor& visit) = 0;
  virtual Result<std::unique_ptr<process>> open(uint32_t pid) = 0;
  // A path in the form in which it is compared (sys::ComparablePath).
  virtual std::string comparable(std::string_view path) = 0;
  virtual void pause(Duration d) = 0;
};
Error killUnder(processTable& table, const std::string& dir, SysTime lower, SysTime upper);
Error killUnder(processTable& table, const std::vector<std::string>& dirs, SysTime lower, SysTime upper);

// A launched RustDesk. A task of its own waits for the process so that its end is
// collected; Ended is closed once it has ended. Destroying this stops that task
// (RustDesk itself keeps running: it is stopped by Kill or killUnder).
class Launched {
 public:
  ~Launched();
  Launched(const Launched&) = delete;
  Launched& operator=(const Launched&) = delete;

  uint32_t Pid() const;
  Error Kill() const;
  const Event& Ended() const { return ended_; }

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
