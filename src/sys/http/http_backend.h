#pragma once
// What a back end (http_posix.cpp, http_windows.cpp) implements: one request and its
// reply, and whether that reply is the proxy's refusal to sign us in. It never follows
// a redirect, reads no proxy variable and keeps no time limit of its own; the shared
// layer (http.cpp) decides all of that.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/http/http.h"

namespace tervan::sys::http::backend {

// Where one request stands; the shared layer picks the time limit from it.
enum class Phase { Connecting, Handshaking, Waiting, Reading };

// A server that sends more header bytes than this is cut off.
inline constexpr size_t kMaxHeaderBytes = 256 * 1024;

struct Hop {
  URL url;
  std::string method;
  std::vector<Header> headers;
  std::string body;
  std::optional<URL> proxy;  // a proxy of a scheme ProxySupported takes, or none
  std::string trustPEM;
  std::shared_ptr<Pool> pool;  // set only for requests that may reuse a connection
};

// Events from the exchange, on the thread that runs it. Head and Body return false to
// stop the exchange; Run then returns without an error.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Progress(Phase p) = 0;
  virtual bool Head(int status, std::vector<Header> headers) = 0;
  virtual bool Body(std::string_view chunk) = 0;
};

class Exchange {
 public:
  virtual ~Exchange() = default;
  // Runs the request on the calling thread. An error before Head means no reply; after
  // Head, the body broke off. A reply that is the proxy's refusal to sign us in never
  // reaches Head: Run returns ErrProxyAuth. That is a 407 through a proxy (once every
  // sign-in the back end had is spent), or a 401 that the proxy gave to the tunnel's
  // CONNECT; a 401 the server sent, through the tunnel or a plain forward, is a reply.
  virtual Error Run(Sink& sink) = 0;
  // From any thread, before, during or after Run: end Run as soon as the back end can.
  virtual void Abort() = 0;
};

Result<std::shared_ptr<Exchange>> Open(const Hop& hop);

// Whether this back end can reach a server through a proxy of that scheme.
bool ProxySupported(std::string_view scheme);

}  // namespace tervan::sys::http::backend
