/*
 * Carries bytes between loopback sockets for the proxy tests, on top of the socket calls that each
 * platform supplies. A server accepts on one thread and gives each connection another; the proxy
 * built on it reads a request head, records the first line, then sends a scripted reply or
 * connects onward and relays. Waits are 50 ms polls that look at a stop flag, which lets the
 * server's destructor join its threads while clients stay connected.
 */
#include "support.h"

#include <mutex>

namespace tervan::testing {

// One thread serves both directions. When both sides are ready (3), a is read first. An end or
// error on either side stops both directions, and closing the sockets is left to the caller.
void Relay(Socket a, Socket b, const std::atomic<bool>& stop) {
  char buf[16384];
  while (!stop) {
    int ready = Readable(a, b, 50);
    Socket from = ready & 1 ? a : ready & 2 ? b : kNoSocket;
    if (from == kNoSocket) continue;
    int n = Read(from, buf, sizeof buf);
    if (n <= 0 || !WriteAll(from == a ? b : a, std::string_view(buf, static_cast<size_t>(n)))) break;
  }
}

// port_ is declared before listener_, so its default of 0 is set before Listen overwrites it. The
// thread starts only once all members exist.
Server::Server(std::function<void(Socket)> serve) : listener_(Listen(port_)) {
  accepter_ = std::thread([this, serve = std::move(serve)] {
    while (!stopping_) {
      if (!Readable(listener_, kNoSocket, 50)) continue;
      Socket c = Accept(listener_);
      if (c != kNoSocket) conns_.emplace_back([serve, c] { serve(c); });
    }
  });
}

Server::~Server() {
  // The accepting thread must be joined before conns_ is walked, because it may still append to
  // it.
  stopping_ = true;
  accepter_.join();
  for (auto& t : conns_) t.join();
  Close(listener_);
}

std::vector<std::string> LoopbackProxy::lines() {
  std::lock_guard lock(mu_);
  return lines_;
}

void LoopbackProxy::serve(Socket c) {
  std::string head;
  char buf[16384];
  while (!server_.stopping() && head.find("\r\n\r\n") == std::string::npos) {
    if (!Readable(c, kNoSocket, 50)) continue;
    int n = Read(c, buf, sizeof buf);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  if (head.find("\r\n\r\n") == std::string::npos) return Close(c);
  std::string line = head.substr(0, head.find("\r\n"));
  {
    std::lock_guard lock(mu_);
    lines_.push_back(line);
  }
  if (std::string reply = answer_ ? answer_(line) : ""; !reply.empty()) {
    WriteAll(c, reply);
    return Close(c);
  }
  std::string method = line.substr(0, line.find(' '));
  std::string target = line.substr(method.size() + 1, line.rfind(' ') - method.size() - 1);
  std::string authority = method == "CONNECT" ? target : target.substr(7, target.find('/', 7) - 7);
  Socket up = Connect(std::stoi(authority.substr(authority.rfind(':') + 1)));
  if (method == "CONNECT") {
    WriteAll(c, "HTTP/1.1 200 Connection established\r\n\r\n");
    // The last read may have taken bytes beyond the blank line; they already belong to the tunnel
    // and would otherwise be lost.
    WriteAll(up, head.substr(head.find("\r\n\r\n") + 4));
  } else {
    WriteAll(up, method + " " + target.substr(target.find('/', 7)) + line.substr(line.rfind(' ')) + head.substr(line.size()));
  }
  Relay(c, up, server_.stopping());
  Close(up);
  Close(c);
}

}  // namespace tervan::testing
