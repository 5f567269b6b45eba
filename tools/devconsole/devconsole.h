#pragma once
// A Console for development and tests: the server side of the Console protocol on
// 127.0.0.1 (http, and https with a self-signed certificate made at start), plus the
// technician's controls and fault injection, in process and under /control/.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tervan::devconsole {

// A reply that replaces the normal one for matching API requests.
struct Fault {
  std::string method;    // empty: any
  std::string path;      // a part that the request target must contain; empty: any
  int times = 1;         // how many requests it serves; 0: until reset
  int delayMs = 0;       // held this long before the headers (ended early by reset and stop)
  int status = 0;        // 0: after the delay, the normal reply
  std::string body;      // with status: the body
  size_t padTo = 0;      // body padded with spaces up to this many bytes
  std::string contentType = "application/json";
  std::string location;  // a redirect: status 302 unless given
  bool latin1 = false;   // the body's characters up to U+00FF sent as one byte each
  int trickleMs = 0;     // the body sent one byte at a time, this long apart
};

struct StartOrder {
  std::string relay, key, password;
};

// The technician that takes each pending request after a while and sends a start order.
struct AutoTechnician {
  double afterSeconds = 2;
  std::string technician = "Marco Bianchi";
  StartOrder start;
};

struct Settings {
  double pollEvery = 1;        // "poll_every" of new requests, in seconds
  double sessionMinutes = 60;  // expiry of a taken request
  bool officeOpen = true;
  std::optional<AutoTechnician> autoTech;
  double idleExitSeconds = 0;  // stop after this long without any request; 0: never
  int keepAliveSeconds = 5;    // an idle kept connection is closed after this long
};

// One API request as it arrived.
struct Logged {
  std::string method, target, body;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct SessionInfo {
  std::string id, code, state, technician;
  std::optional<StartOrder> start;
  std::vector<std::string> reports;  // report bodies, in arrival order
  // When a status reply first carried the start order, and when each report arrived:
  // the technician's side of a wait, for the benchmarks.
  std::optional<std::chrono::system_clock::time_point> startServed;
  std::vector<std::chrono::system_clock::time_point> reportedAt;
};

class Console {
 public:
  explicit Console(Settings s = {});
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Starts listening; empty on success, else why not.
  std::string Start();
  std::string HTTPURL() const;
  std::string HTTPSURL() const;
  std::string CertPEM() const;
  // Stops serving; Wait returns afterwards.
  void Stop();
  // Asks for a stop from any thread (a handler, a signal): Wait returns, then call Stop.
  void Quit();
  void Wait();

  // The technician's side. `ref` is a session id or code; empty names the newest request.
  std::vector<SessionInfo> Sessions();
  bool Take(const std::string& ref, const std::string& technician);
  bool SendStart(const std::string& ref, const StartOrder& order);
  bool Close(const std::string& ref);
  bool Expire(const std::string& ref);
  void SetAuto(std::optional<AutoTechnician> a);
  // A request made directly, as if created through the API (fixtures with odd ids).
  void Add(const std::string& id, const std::string& token, const std::string& code);

  void AddFault(Fault f);
  std::vector<Logged> Requests();
  // API requests being held by a delay right now.
  int Held();
  // Connections that API requests came on since the start or the last reset.
  int Connections();
  // Forgets requests, faults, the log and the automatic technician; ends every delay.
  void Reset();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tervan::devconsole
