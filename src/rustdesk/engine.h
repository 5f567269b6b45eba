#pragma once
// One engine serves one assistance request: it prepares a private run directory
// with a verified RustDesk, starts RustDesk for the technician's order, reports its
// ID, and at the end stops it and undoes every change it made.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/event.h"
#include "base/sync.h"
#include "rustdesk/locations.h"
#include "rustdesk/order.h"
#include "rustdesk/process.h"
#include "rustdesk/record.h"
#include "rustdesk/recover.h"

namespace tervan::rustdesk {

struct EngineSettings {
  // Fetches the pinned RustDesk build into `dest`, verified; empty when this
  // platform has no pinned build.
  std::function<Error(const Context& ctx, const std::string& dest)> fetch;
  Duration confirmLimit = std::chrono::seconds(90);
  // How often RustDesk.toml is looked at for the confirmed key at the least: a change
  // in its folder, as the system tells it, brings the look forward.
  Duration confirmEvery = std::chrono::seconds(1);
  Duration idPause = std::chrono::seconds(2);
  int idAttempts = 5;
  // How often the end of the session's RustDesk processes is looked for.
  Duration exitCheckEvery = std::chrono::seconds(1);
  const Clock* clock = &Clock::Real();
  // The machine's processes and whether any RustDesk runs: for the check before the
  // launch, the exit watcher, and the undoing at the stop.
  processTable* processes = &machineProcesses();
  std::function<bool()> othersRunning = OthersRunning;
};

class Engine {
 public:
  Engine(std::string root, EngineSettings settings);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Closed once RustDesk has really gone after the launch.
  Event Exited() const { return exited_; }
  Error Prepare(const Context& ctx);
  Result<std::string> Start(const Context& ctx, const Order& order);
  Error Stop();

 private:
  Error prepareLocked(const Context& ctx);
  // Start's steps, in its order; each returns the error Start returns.
  Error backupGuards(const locations& loc);
  Error recordScratch(const locations& loc);
  Error writeRecord();
  Error launchRustDesk(const locations& loc);
  Error confirmWait(const Context& ctx, const std::string& configDir);
  Result<std::string> readID(const Context& ctx, const locations& loc);
  void watchExit(const sessionScope& scope);
  RecoverySettings machine() const { return {s_.processes, s_.othersRunning, s_.clock}; }
  void endWatcher();

  const std::string root_;
  const EngineSettings s_;
  Mutex mu_;  // held through the whole of Prepare, Start and Stop
  bool stopped_ = false;
  bool prepared_ = false;
  std::string exe_;
  breadcrumb crumb_;
  std::unique_ptr<Launched> cmd_;
  Event exited_;
  // Closed to end the watcher; not a stop_token (base/sync.h tells why).
  Event watchEnd_;
  std::thread watcher_;
};

// Whether a process of the session runs, or a RustDesk that may be the session's and
// cannot be placed; also true when the process list cannot be taken.
bool sessionProcessesRunning(processTable& table, const sessionScope& scope);
inline bool sessionProcessesRunning(const sessionScope& scope) {
  return sessionProcessesRunning(machineProcesses(), scope);
}

}  // namespace tervan::rustdesk
