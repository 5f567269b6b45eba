#pragma once
// The development Console as the tests drive it: one process per test program,
// started on first use, acted on through its /control/ endpoints.
#include <nlohmann/json.hpp>
#include <string>

namespace tervan::testing {

class DevConsole {
 public:
  // The running Console; a test fails (and this aborts) if it cannot be started.
  static DevConsole& Get();

  const std::string& HTTP() const { return http_; }
  const std::string& HTTPS() const { return https_; }
  // POST /control/<what> with a JSON object; the reply parsed (null if not JSON).
  nlohmann::json Control(const std::string& what, const nlohmann::json& body = nlohmann::json::object());
  // GET /control/<what>: the reply's text.
  std::string Query(const std::string& what);
  nlohmann::json Requests() { return nlohmann::json::parse(Query("requests"), nullptr, false); }
  void Reset() { Control("reset"); }
  void Fault(const nlohmann::json& f) { Control("fault", f); }
  void Quit();

 private:
  std::string http_, https_;
};

}  // namespace tervan::testing
