#pragma once
// The Console and RustDesk behind the window tests, scripted: the Console answers each
// poll with the stage the test has reached and keeps what the client sent it; RustDesk
// starts at once with a fixed ID and counts its stops.
#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/sync.h"
#include "session/controller.h"

namespace tervan::scripted {

constexpr char kRustDeskID[] = "812345678";

struct Console : session::API {
  enum Stage { pending, active, ordered };
  explicit Console(std::string technician) : technician(std::move(technician)) {}
  const std::string technician;
  std::atomic<int> stage{pending};

  Result<api::Created> Create(const Context&, const api::Request& r) override {
    note("create " + r.Name);
    return api::Created{.SessionID = "s1", .Token = "tok", .Code = "K7Q2", .PollEvery = 1s};
  }
  Result<api::Status> Get(const Context&, const std::string&, const std::string&) override {
    switch (stage.load()) {
      case pending: return api::Status{.State = "pending", .OfficeOpen = true};
      case active: return api::Status{.State = "active", .Technician = technician, .OfficeOpen = true};
      default:
        return api::Status{.State = "active", .Technician = technician, .OfficeOpen = true,
                           .Start = api::Start{"relay.quillo.it", "c2VjcmV0LWtleQ==", "one-time-pass"}};
    }
  }
  Error Send(const Context&, const std::string&, const std::string&, const api::Report& r) override {
    note(r.Status + (r.RustDeskID.empty() ? "" : " " + r.RustDeskID) + (r.Detail.empty() ? "" : " " + r.Detail));
    return {};
  }
  // What reached the Console, in order: "create <name>", then
  // "<status> [<RustDesk ID>] [<detail>]".
  std::vector<std::string> Reports() {
    std::lock_guard l(mu_);
    return reports_;
  }

 private:
  void note(std::string s) {
    std::lock_guard l(mu_);
    reports_.push_back(std::move(s));
  }
  Mutex mu_;
  std::vector<std::string> reports_;
};

struct Engine : session::Engine {
  explicit Engine(std::atomic<int>& stops) : stops(stops) {}
  std::atomic<int>& stops;
  Event exited;
  Event Exited() override { return exited; }
  Error Prepare(const Context&) override { return {}; }
  Result<std::string> Start(const Context&, const rustdesk::Order&) override { return std::string(kRustDeskID); }
  Error Stop() override {
    ++stops;
    return {};
  }
};

// What a session that went live and was then ended leaves at the Console.
inline std::vector<std::string> LiveAndEnded(const std::string& name) {
  return {"create " + name, std::string("started ") + kRustDeskID, std::string("stopped ") + kRustDeskID};
}

}  // namespace tervan::scripted
