#pragma once
// What the api tests need from the outside world: the development Console as a real
// process (native on both builds: under Wine it is started as a Linux program), and
// plain loopback sockets for a tiny proxy.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/sync.h"

namespace tervan::testing {

// Starts `program` with `args`, detached. The Console's output goes to a file it names.
Error StartProgram(const std::string& program, const std::vector<std::string>& args);
// A path of this machine as this process's file functions take it.
std::string HostPath(const std::string& unixPath);
void SleepMs(int ms);
// Whether this Windows program runs under Wine (never on the native build).
bool UnderWine();
// This machine's name, which the development Console's certificate names besides
// loopback; empty if it cannot be read.
std::string MachineName();

// Loopback TCP, just enough for a forwarding proxy.
using Socket = intptr_t;
inline constexpr Socket kNoSocket = -1;
Socket Listen(int& port);  // 127.0.0.1, ephemeral port
Socket Accept(Socket s);
Socket Connect(int port);  // 127.0.0.1
int Read(Socket s, char* buf, int n);  // <= 0 at the end
// Which of a and b (bit 1, bit 2) have data or an end to read, waiting up to ms.
int Readable(Socket a, Socket b, int ms);
bool WriteAll(Socket s, std::string_view data);
void Close(Socket s);

// Copies bytes both ways between a and b until either side ends or `stop` is set.
void Relay(Socket a, Socket b, const std::atomic<bool>& stop);

// A loopback listener that serves each connection on a thread of its own. It polls
// rather than blocks, so that it can stop while a client still keeps its connection
// open. Declare it after whatever `serve` uses, so that it stops first.
class Server {
 public:
  explicit Server(std::function<void(Socket)> serve);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  int port() const { return port_; }
  const std::atomic<bool>& stopping() const { return stopping_; }

 private:
  int port_ = 0;
  Socket listener_;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> conns_;  // the accepting thread's own
  std::thread accepter_;
};

// A forwarding proxy: absolute-form requests and CONNECT, every host taken to be
// 127.0.0.1, each request line recorded. With `answer`, each request line is shown to
// it first, and a reply it gives is sent instead and the connection closed, as a proxy
// that refuses a request does.
class LoopbackProxy {
 public:
  using Answer = std::function<std::string(const std::string& requestLine)>;
  explicit LoopbackProxy(Answer answer = nullptr) : answer_(std::move(answer)) {}
  int port() const { return server_.port(); }
  std::vector<std::string> lines();

 private:
  void serve(Socket c);

  Answer answer_;
  Mutex mu_;
  std::vector<std::string> lines_;
  Server server_{[this](Socket c) { serve(c); }};
};

}  // namespace tervan::testing
