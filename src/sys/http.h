#pragma once
// One HTTP(S) exchange. Everything that decides behaviour lives above the back end
// (libcurl on Linux, WinHTTP on Windows), so both behave the same: redirects are
// followed here (back ends never follow one), the proxy is chosen here from the
// environment, the body cap and every time limit are enforced here. The exchange
// runs on a worker; the caller stops waiting at a limit or when the context ends,
// so a call returns promptly even where the back end ignores its own limits.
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

namespace tervan::sys::http {

// A time limit ran out ("timeout"); the error's text says which one.
extern const Error ErrTimeout;

// An absolute http(s) URL split into its parts, as written (no decoding).
struct URL {
  std::string scheme;    // lower case; empty in a relative reference
  bool hasAuthority = false;  // "//" followed
  std::string userinfo;  // before "@" in the authority
  bool hasUserinfo = false;
  std::string host;      // name or IP literal, IPv6 without brackets
  std::string port;      // digits, or empty
  std::string path;      // already percent-encoded; may be empty
  std::string query;     // after "?", without it
  bool hasQuery = false;
  std::string fragment;  // after "#", without it
  bool hasFragment = false;

  // host[:port] as in the authority (IPv6 in brackets).
  std::string HostPort() const;
  // The explicit port, else 80 for http and 443 for https.
  int EffectivePort() const;
  std::string String() const;
};

// Parses a URL or relative reference as written, checking only its syntax: spaces and
// control bytes, a bad scheme, host or port are errors. The scheme is lower-cased.
Result<URL> ParseURL(std::string_view s);
// `ref` (absolute, or relative as in a Location header) resolved against `base`.
Result<URL> ResolveURL(const URL& base, std::string_view ref);
// Percent-encodes one path segment: unreserved bytes and $&+:=@ stay as they are.
std::string EscapeSegment(std::string_view s);
// "localhost" in any case, or an IP literal in 127.0.0.0/8 or ::1. Names are never resolved.
bool IsLoopback(std::string_view host);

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

// Looks up an environment variable; empty means unset.
using Getenv = std::function<std::string(const std::string&)>;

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
  // Where the proxy variables are read; empty: the process environment.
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

// The proxy for a request to `target`: "" for a direct connection, else its URL with
// the port spelled out. https uses https_proxy/HTTPS_PROXY, http uses
// http_proxy/HTTP_PROXY (lower case first), no_proxy/NO_PROXY exempts hosts; loopback
// and "localhost" are never proxied. A value without a scheme is an http proxy; the
// schemes http, https (TLS to the proxy), socks5 and socks5h (names resolved by the
// proxy) are taken where the back end speaks them, else the error names the variable.
Result<std::string> ProxyFor(const URL& target, const Getenv& env);

}  // namespace tervan::sys::http
