#pragma once
// The session controller: the one object through which the user interfaces drive
// assistance requests. It holds the current view and at most one active run.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "api/records.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/event.h"
#include "rustdesk/order.h"
#include "session/view.h"

namespace tervan::session {

// The Console as the controller sees it.
class API {
 public:
  virtual ~API() = default;
  virtual Result<api::Created> Create(const Context& ctx, const api::Request& req) = 0;
  virtual Result<api::Status> Get(const Context& ctx, const std::string& id, const std::string& token) = 0;
  virtual Error Send(const Context& ctx, const std::string& id, const std::string& token,
                     const api::Report& report) = 0;
};

// RustDesk for one run.
class Engine {
 public:
  virtual ~Engine() = default;
  // The same signal for the engine's whole life; closed when RustDesk has gone.
  virtual Event Exited() = 0;
  virtual Error Prepare(const Context& ctx) = 0;
  virtual Result<std::string> Start(const Context& ctx, const rustdesk::Order& order) = 0;
  virtual Error Stop() = 0;
};

class Controller {
 public:
  // Settings, filled before the first command.
  std::shared_ptr<session::API> API;
  std::function<std::unique_ptr<Engine>()> NewEngine;
  api::Host Host;
  std::function<void(const View&)> Render;
  std::function<bool()> Busy;
  std::function<bool()> Supported;
  std::string Notice;
  const tervan::Clock* Clock = &tervan::Clock::Real();

  Controller();
  // Waits for every task the controller started; a live run is not ended here.
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  View Current();
  void Submit(api::Request req);
  void Cancel();
  void Stop();
  void Retry();
  void Shutdown(Duration limit);
  // As Shutdown, when the user interface gave up rather than the user: the active run
  // ends as a failure with `code`, which the Console hears as the report's detail.
  void Abandon(const std::string& code, Duration limit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tervan::session
