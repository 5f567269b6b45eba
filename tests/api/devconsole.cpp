#include "devconsole.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "support.h"
#include "sys/http/http.h"

namespace tervan::testing {

namespace {

std::string call(const std::string& method, const std::string& url, const std::string& body) {
  sys::http::Request req{method, url, {{"Content-Type", "application/json"}}, body};
  sys::http::Options opt;
  opt.limits.overall = std::chrono::seconds(60);
  opt.maxBody = 64 << 20;
  opt.env = [](const std::string&) { return std::string(); };
  std::string out;
  opt.onBody = [&out](std::string_view chunk) {
    out.append(chunk);
    return Error();
  };
  auto r = sys::http::Do(Context::Background(), req, opt);
  EXPECT_TRUE(r && !r->bodyErr) << "devconsole control " << url << ": " << (r ? r->bodyErr : r.error()).text();
  return out;
}

class Stopper : public ::testing::Environment {
 public:
  void TearDown() override {
    if (console) console->Quit();
  }
  DevConsole* console = nullptr;
};

Stopper* stopper = static_cast<Stopper*>(::testing::AddGlobalTestEnvironment(new Stopper));

}  // namespace

DevConsole& DevConsole::Get() {
  static DevConsole* c = [] {
    std::random_device rd;
    std::string file = "/tmp/tervan-devconsole-" + std::to_string(rd()) + std::to_string(rd()) + ".url";
    // The idle limit ends a Console whose test program died before it could say so.
    Error err = StartProgram(TERVAN_DEVCONSOLE, {"--idle-exit", "120", "--keep-alive", "3", "--quiet", "--url-file", file});
    if (err) {
      ADD_FAILURE() << err.text();
      std::abort();
    }
    auto* dc = new DevConsole;
    // Generous: the first Wine start of a prefix is slow. A missing Console is a failure.
    for (int i = 0; i < 1200 && dc->http_.empty(); i++) {
      std::ifstream in(HostPath(file));
      if (in && std::getline(in, dc->http_) && std::getline(in, dc->https_)) break;
      dc->http_.clear();
      SleepMs(100);
    }
    std::remove(HostPath(file).c_str());
    if (dc->http_.empty()) {
      ADD_FAILURE() << "devconsole did not start: " << TERVAN_DEVCONSOLE;
      std::abort();
    }
    stopper->console = dc;
    return dc;
  }();
  return *c;
}

nlohmann::json DevConsole::Control(const std::string& what, const nlohmann::json& body) {
  return nlohmann::json::parse(call("POST", http_ + "/control/" + what, body.dump()), nullptr, false);
}

std::string DevConsole::Query(const std::string& what) { return call("GET", http_ + "/control/" + what, ""); }

void DevConsole::Quit() {
  sys::http::Request req{"POST", http_ + "/control/quit", {}, "{}"};
  sys::http::Options opt;
  opt.limits.overall = std::chrono::seconds(10);
  // The Console may go before it answers; that is fine here.
  (void)sys::http::Do(Context::Background(), req, opt);
}

}  // namespace tervan::testing
