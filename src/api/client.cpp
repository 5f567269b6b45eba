#include "api/client.h"

#include <nlohmann/json.hpp>

#include "api/errors.h"
#include "api/reply_json.h"
#include "base/text.h"

namespace tervan::api {

namespace http = sys::http;

namespace {

// In bytes. Do turns a reply over this cap into ErrServerError whatever its status.
constexpr int64_t kMaxReply = 65536;
const char* const kPrefix = "/api/tervan/v1";

Error invalidURL() { return Error::New("indirizzo della Console non valido"); }

// A 422 reply's field map: "errors" as given, then each name in "fields" not yet there.
// A body that is not JSON, or parts of the wrong type, just give fewer entries.
Error validationError(std::string_view body) {
  std::map<std::string, std::vector<std::string>> fields;
  auto j = parseLenient(body);
  if (j.is_object()) {
    if (auto it = j.find("errors"); it != j.end() && it->is_object()) {
      for (const auto& [name, msgs] : it->items()) {
        // Indexing creates the entry before the type check, so a field whose messages are not an
        // array is still reported, with an empty list.
        auto& list = fields[name];
        if (msgs.is_array())
          for (const auto& m : msgs)
            if (m.is_string()) list.push_back(m.get<std::string>());
      }
    }
    // With errors {"name": ["x"]} and fields ["name", "contact"], name keeps "x" and contact gets
    // an empty list.
    if (auto it = j.find("fields"); it != j.end() && it->is_array())
      for (const auto& name : *it)
        if (name.is_string()) fields.try_emplace(name.get<std::string>());
  }
  return NewValidationError(std::move(fields));
}

// Anything but an object whose "error" is exactly that string gives false, so an unreadable 429
// counts as rate limiting.
bool alreadyOpen(std::string_view body) {
  auto j = parseLenient(body);
  if (!j.is_object()) return false;
  auto it = j.find("error");
  return it != j.end() && it->is_string() && it->get_ref<const std::string&>() == "already_open";
}

// A fill function for Do that decodes the reply into `out`.
template <class T>
std::function<Error(std::string_view)> into(T& out, Result<T> (*decode)(std::string_view)) {
  // The callback holds `out` by reference, so the record must outlive the call to Do. It is
  // assigned only after a successful decode.
  return [&out, decode](std::string_view body) {
    auto r = decode(body);
    if (!r) return r.error();
    out = std::move(*r);
    return Error();
  };
}

}  // namespace

bool isLoopback(std::string_view host) { return http::IsLoopback(host); }

Result<http::URL> ValidateBaseURL(std::string_view text) {
  std::string_view s = text::TrimSpace(text);
  while (s.ends_with('/')) s.remove_suffix(1);
  auto u = http::ParseURL(s);
  if (!u || !u->hasAuthority || u->host.empty()) return Fail(invalidURL());
  if (u->hasUserinfo || !u->query.empty() || !u->fragment.empty()) return Fail(invalidURL());
  if (u->scheme == "https") return u;
  if (u->scheme == "http") {
    if (isLoopback(u->host)) return u;
    return Fail(Error::New("http consentito solo verso localhost"));
  }
  return Fail(Error::New("schema " + text::Quote(u->scheme) + " non consentito"));
}

Result<Client> Client::New(std::string_view baseURL, std::string_view version, Settings settings) {
  auto base = ValidateBaseURL(baseURL);
  if (!base) return Fail(base.error());
  // ValidateBaseURL refuses only a non-empty query or fragment, so a bare "?" or "#" can get this
  // far. Clearing the flags keeps it out of the URLs Do prints.
  base->hasQuery = base->hasFragment = false;
  return Client(std::move(*base), "quillo-tervan/" + std::string(version), std::move(settings));
}

// Only back to the Console itself, same scheme, so the token header never leaves it;
// and at most two redirects.
Result<http::RedirectAction> Client::redirect(const http::URL& target, int requests) const {
  // A count of 1 or 2 may follow; 3 stops.
  bool same = requests < 3 && target.scheme == base_.scheme &&
              text::ToLowerASCII(target.HostPort()) == text::ToLowerASCII(base_.HostPort());
  return same ? http::RedirectAction::Follow : http::RedirectAction::Stop;
}

Error Client::Do(const Context& ctx, std::string_view method, std::string_view path, std::string_view token,
                 const std::optional<std::string>& body,
                 const std::function<Error(std::string_view)>& fill) const {
  http::URL u = base_;
  std::string_view basePath = u.path;
  while (basePath.ends_with('/')) basePath.remove_suffix(1);
  // A base path "/x/" and path "/sessions" give "/x/api/tervan/v1/sessions". The right side is
  // built in full before the assignment, as basePath still points into u.path.
  u.path = std::string(basePath) + kPrefix + std::string(path);

  http::Request req;
  req.method = method;
  req.url = u.String();
  req.headers = {{"Accept", "application/json"}, {"User-Agent", ua_}};
  if (body) {
    req.body = *body;
    req.headers.push_back({"Content-Type", "application/json"});
  }
  if (!token.empty()) req.headers.push_back({"X-Tervan-Token", std::string(token)});

  std::string reply;
  http::Options opt;
  opt.limits = settings_.limits;
  opt.redirect = [this](const http::URL& t, int n) { return redirect(t, n); };
  opt.maxBody = kMaxReply;
  opt.onBody = [&reply](std::string_view chunk) {
    reply.append(chunk);
    return Error();
  };
  opt.env = settings_.env;
  opt.testTrustPEM = settings_.testTrustPEM;
  opt.pool = pool_;

  auto resp = http::Do(ctx, req, opt);
  if (!resp) return Wrapw("console non raggiungibile: ", resp.error());
  // Both body checks come before the status is judged, so a 401 whose body broke off is a server
  // error, not ErrUnauthorized.
  if (resp->bodyErr) return Wrapv(ErrServerError, "lettura risposta: " + resp->bodyErr.text());
  if (resp->overCap) return Wrapv(ErrServerError, "risposta troppo grande");

  return judgeReply(resp->status, reply, fill);
}

Error judgeReply(int status, std::string_view reply, const std::function<Error(std::string_view)>& fill) {
  if (status == 401) return ErrUnauthorized;
  if (status == 429) return alreadyOpen(reply) ? ErrRequestAlreadyOpen : ErrRateLimited;
  if (status == 503) return ErrQueueFull;
  if (status == 422) return validationError(reply);
  if (status < 200 || status > 299) return Wrapv(ErrServerError, "http " + std::to_string(status));
  if (!fill) return {};
  if (status == 204 || text::TrimSpace(reply).empty()) return Wrapv(ErrServerError, "risposta vuota");
  // The decoder's own text is left out on purpose: the reply is the Console's fault.
  if (fill(reply)) return Wrapv(ErrServerError, "json non valido");
  return {};
}

Result<Created> Client::Create(const Context& ctx, const Request& req) const {
  Created c;
  Error err = Do(ctx, "POST", "/sessions", "", EncodeRequest(req), into(c, &DecodeCreated));
  if (err) return Fail(err);
  // Code and PollEvery may be missing, but later calls need the id and token. An id holding a URL
  // delimiter or "%" is refused here, before it can reach a path.
  if (c.SessionID.empty() || c.Token.empty() || c.SessionID.find_first_of("/?#%") != std::string::npos)
    return Fail(Wrapv(ErrServerError, "risposta incompleta"));
  return c;
}

Result<Status> Client::Get(const Context& ctx, const std::string& id, const std::string& token) const {
  Status s;
  Error err = Do(ctx, "GET", "/sessions/" + http::EscapeSegment(id), token, std::nullopt, into(s, &DecodeStatus));
  if (err) return Fail(err);
  return s;
}

Error Client::Send(const Context& ctx, const std::string& id, const std::string& token, const Report& report) const {
  return Do(ctx, "POST", "/sessions/" + http::EscapeSegment(id) + "/report", token, EncodeReport(report), nullptr);
}

}  // namespace tervan::api
