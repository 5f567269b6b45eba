#pragma once
// The client side of the Console protocol: one Client per process, shared by every
// task of the controller. Immutable after New, so safe for concurrent use. Its calls
// (and its copies' calls) keep one connection to the Console open between them, so a
// poll costs no new TCP connection nor TLS handshake while the Console keeps it.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/records.h"
#include "base/context.h"
#include "base/error.h"
#include "sys/http/http.h"

namespace tervan::api {

// Transport settings; the defaults are the Console's. Tests shorten the limits, read
// the proxy variables from a table and trust their own server's certificate.
struct Settings {
  sys::http::Limits limits{std::chrono::seconds(10), std::chrono::seconds(10), std::chrono::seconds(15),
                           std::chrono::seconds(20)};
  sys::http::Getenv env;     // empty: the process environment
  std::string testTrustPEM;  // tests only
};

// Trimmed, trailing solidi removed, https anywhere or http to loopback only.
// Errors: "indirizzo della Console non valido", "http consentito solo verso localhost",
// "schema %q non consentito".
Result<sys::http::URL> ValidateBaseURL(std::string_view text);
// "localhost" in any case, or a loopback IP literal; names are never resolved.
bool isLoopback(std::string_view host);

// What a whole reply means, whatever its content type says: the outcome error of its
// status (401, 422 with the field map, 429, 503, other non-2xx), else fill's decoding
// of the body (an empty body or one fill refuses is a server error).
Error judgeReply(int status, std::string_view body, const std::function<Error(std::string_view)>& fill);

class Client {
 public:
  // The error of ValidateBaseURL, unchanged, for a bad base URL.
  static Result<Client> New(std::string_view baseURL, std::string_view version, Settings settings = {});

  Result<Created> Create(const Context& ctx, const Request& req) const;
  Result<Status> Get(const Context& ctx, const std::string& id, const std::string& token) const;
  Error Send(const Context& ctx, const std::string& id, const std::string& token, const Report& report) const;

  // One call: `path` goes after the base path and "/api/tervan/v1"; `body` is JSON to
  // send; `fill` decodes a 2xx reply (absent: the reply's body is not looked at).
  Error Do(const Context& ctx, std::string_view method, std::string_view path, std::string_view token,
           const std::optional<std::string>& body, const std::function<Error(std::string_view)>& fill) const;

  const std::string& UA() const { return ua_; }

 private:
  Client(sys::http::URL base, std::string ua, Settings settings)
      : base_(std::move(base)), ua_(std::move(ua)), settings_(std::move(settings)), pool_(sys::http::NewPool()) {}
  Result<sys::http::RedirectAction> redirect(const sys::http::URL& target, int requests) const;

  sys::http::URL base_;
  std::string ua_;
  Settings settings_;
  std::shared_ptr<sys::http::Pool> pool_;
};

}  // namespace tervan::api
