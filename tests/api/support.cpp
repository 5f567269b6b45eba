/*
 * Carries bytes between two sockets and runs the accept loop of a small loopback server, both
 * polling in 50 ms steps so that a stop flag is noticed even when nobody sends.
 */
#include "support.h"

namespace tervan::testing {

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
  stopping_ = true;
  accepter_.join();
  // Only the accepting thread adds to conns_, so once it is joined the list can be walked without
  // a lock.
  for (auto& t : conns_) t.join();
  Close(listener_);
}

}  // namespace tervan::testing
