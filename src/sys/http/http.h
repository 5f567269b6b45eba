#pragma once
// One HTTP(S) exchange. Everything that decides behaviour lives above the back end
// (libcurl on Linux, WinHTTP on Windows), so both behave the same: redirects are
// followed here (back ends never follow one), the proxy is chosen here for each
// address (http_proxy.h), and the body cap and every time limit are enforced here.
// Only whether a reply is the proxy's refusal to sign us in is the back end's to say,
// as only it can tell the proxy's answer to a tunnel's CONNECT from the server's.
// The exchange runs on a worker; the caller stops waiting at a limit or when the
// context ends, so a call returns promptly even where the back end ignores its own
// limits.
// Server certificates are always verified against the system's trust store.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "sys/http/http_proxy.h"
#include "sys/http/http_url.h"

namespace tervan::sys::http {

// A time limit ran out ("timeout"); the error's text says which one.
extern const Error ErrTimeout;
// The proxy refused every sign-in the client could offer (the user's logon,
// credentials from the proxy's URL, or none): its 407, or a 401 in answer to the
// tunnel's CONNECT. The back end decides; the text never holds a credential.
extern const Error ErrProxyAuth;

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;  // sent when not empty
};

// Zero means no limit of that kind.
struct Limits {
  Duration connect{0};  // connection set-up (name lookup and TCP), per request
  Duration tls{0};      // TLS handshake, per request
  Duration headers{0};  // response headers, counted once the request is sent
  Duration overall{0};  // the whole call: every request, redirect and the body
};

enum class RedirectAction {
  Follow,  // make the next request
  Stop,    // do not follow: the 3xx reply itself is the call's reply
};

// Asked before each redirect with the resolved target and how many requests this call
// has made so far (1 before the first redirect). An error refuses: the call fails with it.
using RedirectPolicy = std::function<Result<RedirectAction>(const URL& target, int requests)>;

// The final reply.
struct Response {
  int status = 0;
  std::vector<Header> headers;
  std::string url;      // the address that gave this reply
  int requests = 0;     // requests made, redirects included
  int64_t received = 0; // body bytes passed to the sink (never more than the cap)
  bool overCap = false; // the body went on past the cap; reading stopped there
  // The body could not be read to its end (network, time limit, context, the sink's
  // own error). The status and headers above are still the server's.
  Error bodyErr;

  // The first header of that name (ignoring case), or empty.
  std::string Get(std::string_view name) const;
};

// Connections kept open between calls (HTTP keep-alive), one back-end object: a
// libcurl connection cache, a WinHTTP session. Calls that share one reuse a connection
// the server has left open and replace one it has closed. Only GET and HEAD calls use
// it: a request with effects is never sent on a reused connection, where a back end
// that finds the connection dead would send it a second time.
class Pool;
std::shared_ptr<Pool> NewPool();

struct Options {
  Limits limits;
  RedirectPolicy redirect;  // empty: never follow
  // Hard cap: at most this many body bytes are read and passed on (must be > 0).
  int64_t maxBody = 1 << 20;
  // Called once with the final reply's status and headers, before any body byte;
  // an error skips the body and becomes the reply's bodyErr.
  std::function<Error(const Response& head)> onHead;
  // Each piece of the body, in order; an error stops reading and becomes bodyErr.
  // Both hooks run on a worker thread but never after Do has returned.
  std::function<Error(std::string_view chunk)> onBody;
  // Where the proxy variables are read; empty: the process environment. When none of
  // them names a proxy, the system's settings decide (Windows).
  Getenv env;
  // Tests only: one more certificate (PEM) to trust besides the system's store.
  std::string testTrustPEM;
  // Where GET and HEAD requests keep their connection; empty: one connection per call.
  std::shared_ptr<Pool> pool;
};

// Sends the request and follows redirects as the policy says. An error means no reply
// arrived (connection, name lookup, proxy, TLS, time limit, context, refused redirect);
// with a reply, the body went to the hooks and any trouble reading it is in bodyErr.
Result<Response> Do(const Context& ctx, const Request& req, const Options& opt);

}  // namespace tervan::sys::http
