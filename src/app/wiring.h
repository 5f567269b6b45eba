#pragma once
// The controller's two outside interfaces, served by the Console client and the
// RustDesk engine.
#include <functional>
#include <memory>
#include <string>

#include "api/client.h"
#include "app/endpoints.h"
#include "rustdesk/engine.h"
#include "session/controller.h"

namespace tervan::app {

class consoleAPI : public session::API {
 public:
  explicit consoleAPI(api::Client c) : c_(std::move(c)) {}
  Result<api::Created> Create(const Context& ctx, const api::Request& req) override { return c_.Create(ctx, req); }
  Result<api::Status> Get(const Context& ctx, const std::string& id, const std::string& token) override {
    return c_.Get(ctx, id, token);
  }
  Error Send(const Context& ctx, const std::string& id, const std::string& token, const api::Report& r) override {
    return c_.Send(ctx, id, token, r);
  }

 private:
  api::Client c_;
};

class engineAdapter : public session::Engine {
 public:
  explicit engineAdapter(std::unique_ptr<rustdesk::Engine> e) : e_(std::move(e)) {}
  Event Exited() override { return e_->Exited(); }
  Error Prepare(const Context& ctx) override { return e_->Prepare(ctx); }
  Result<std::string> Start(const Context& ctx, const rustdesk::Order& o) override { return e_->Start(ctx, o); }
  Error Stop() override { return e_->Stop(); }

 private:
  std::unique_ptr<rustdesk::Engine> e_;
};

// A new engine for the state directory at each call, fetching the given build.
std::function<std::unique_ptr<session::Engine>()> engineFactory(const std::string& stateDir, const Endpoints& ends);

}  // namespace tervan::app
