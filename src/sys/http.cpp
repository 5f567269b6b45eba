/*
 * Performs an HTTP request from URL text to reply, following redirects as the caller's hook
 * decides. For each hop Do picks a proxy, opens a backend exchange and has waitHop run it on a
 * worker thread, while the caller waits for its end, a cancelled context or a time limit. The
 * worker reports through Hop, whose outcome tells Do whether to return, fail or go on to the next
 * address. Hop has two locks: gate may be held while mu is taken, never the reverse.
 */
#include "sys/http.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "sys/env.h"
#include "sys/http_backend.h"

namespace tervan::sys::http {

const Error ErrTimeout = Error::New("timeout");

// ---- URLs ----

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
// True for an empty text: ParseURL relies on that for an empty port, and exempt rules emptiness
// out for itself.
bool allDigits(std::string_view s) {
  for (char c : s)
    if (!isDigit(c)) return false;
  return true;
}

bool validHostName(std::string_view h) {
  for (char c : h)
    if (!isUnreserved(c) && std::string_view("!$&'()*+,;=").find(c) == std::string_view::npos) return false;
  return true;
}

using IP = std::array<unsigned char, 16>;

std::optional<std::array<unsigned char, 4>> parseIPv4(std::string_view s) {
  std::array<unsigned char, 4> out{};
  for (int i = 0; i < 4; i++) {
    if (i > 0) {
      if (s.empty() || s[0] != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    // At most three digits are taken, so v stays below 1000. A fourth is left over and fails at
    // the dot expected next or as trailing text: 1.2.3.1234 takes 123 and ends with the 4 unread.
    size_t n = 0;
    int v = 0;
    while (n < s.size() && isDigit(s[n]) && n < 3) v = v * 10 + (s[n++] - '0');
    // Leading zeros are refused: some resolvers read them as octal.
    if (n == 0 || v > 255 || (n > 1 && s[0] == '0')) return std::nullopt;
    out[i] = static_cast<unsigned char>(v);
    s.remove_prefix(n);
  }
  if (!s.empty()) return std::nullopt;
  return out;
}

int hexVal(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes groups into ip from the left, i being the next free byte, and notes in ellipsis where a
// "::" stood; the groups after it are moved to the end last. For fe80::1, ellipsis is 2 and i ends
// at 4: bytes 2 and 3 move to 14 and 15, and bytes 2 to 13 become zero.
std::optional<IP> parseIPv6(std::string_view s) {
  IP ip{};
  int ellipsis = -1, i = 0;
  if (s.starts_with("::")) {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) return ip;
  }
  while (i < 16) {
    size_t n = 0;
    int v = 0;
    while (n < s.size() && n < 4 && hexVal(s[n]) >= 0) v = v * 16 + hexVal(s[n++]);
    if (n == 0) return std::nullopt;
    if (n < s.size() && s[n] == '.') {  // trailing dotted IPv4
      if (i > 12) return std::nullopt;
      auto v4 = parseIPv4(s);
      if (!v4) return std::nullopt;
      for (auto b : *v4) ip[i++] = b;
      s = {};
      break;
    }
    if (n == 4 && n < s.size() && hexVal(s[n]) >= 0) return std::nullopt;
    ip[i++] = static_cast<unsigned char>(v >> 8);
    ip[i++] = static_cast<unsigned char>(v);
    s.remove_prefix(n);
    if (s.empty()) break;
    // A single colon at the end is refused, which also guarantees a character for the test of s[0]
    // below.
    if (s[0] != ':' || s.size() == 1) return std::nullopt;
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) return std::nullopt;
      ellipsis = i;
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  if (!s.empty()) return std::nullopt;
  if (i < 16) {
    if (ellipsis < 0) return std::nullopt;
    int tail = i - ellipsis;
    // Copied from the last byte down, so that overlapping bytes are read before they are
    // overwritten.
    for (int k = 0; k < tail; k++) ip[15 - k] = ip[i - 1 - k];
    for (int k = ellipsis; k < 16 - tail; k++) ip[k] = 0;
  } else if (ellipsis >= 0) {
    return std::nullopt;
  }
  return ip;
}

// An IP literal as 16 bytes, IPv4 as ::ffff:a.b.c.d.
std::optional<IP> parseIP(std::string_view s) {
  if (auto v4 = parseIPv4(s)) {
    // The mapped form lets one comparison serve both families: an IPv4 address equals its ::ffff:
    // spelling.
    IP ip{};
    ip[10] = ip[11] = 0xff;
    for (int k = 0; k < 4; k++) ip[12 + k] = (*v4)[k];
    return ip;
  }
  return parseIPv6(s);
}

bool isV4(const IP& ip) {
  for (int k = 0; k < 10; k++)
    if (ip[k]) return false;
  return ip[10] == 0xff && ip[11] == 0xff;
}

// Resolves "." and ".." by text alone: /a/b/../c becomes /a/c, and a ".." above the top is
// dropped. A dot segment at the end leaves a slash, so /a/b/.. gives /a/ and not /a alone.
std::string removeDotSegments(std::string_view path) {
  std::vector<std::string_view> out;
  bool absolute = path.starts_with('/');
  bool trailing = false;
  size_t i = absolute ? 1 : 0;
  // The bound is inclusive so that an empty last segment is seen: /a/ splits into "a" and "",
  // which brings the final slash back.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    trailing = false;
    if (seg == "..") {
      if (!out.empty()) out.pop_back();
      trailing = true;
    } else if (seg == ".") {
      trailing = true;
    } else {
      out.push_back(seg);
    }
    i = j + 1;
  }
  std::string r = absolute ? "/" : "";
  for (size_t k = 0; k < out.size(); k++) {
    if (k) r += '/';
    r += out[k];
  }
  if (trailing && !r.ends_with('/')) r += '/';
  return r;
}

}  // namespace

bool IsLoopback(std::string_view host) {
  if (text::ToLowerASCII(host) == "localhost") return true;
  auto ip = parseIP(host);
  if (!ip) return false;
  if (isV4(*ip)) return (*ip)[12] == 127;
  IP one{};
  one[15] = 1;
  return *ip == one;
}

Result<URL> ParseURL(std::string_view s) {
  auto bad = [&](std::string_view why) {
    return Fail(Error::New("invalid URL " + text::Quote(s) + ": " + std::string(why)));
  };
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7f) return bad("space or control byte");
  URL u;
  std::string_view rest = s;
  // The order of the cuts matters: everything after "#" is fragment, so it goes first, and a "?"
  // or ":" inside it is not misread.
  if (auto h = rest.find('#'); h != std::string_view::npos) {
    u.fragment = rest.substr(h + 1);
    u.hasFragment = true;
    rest = rest.substr(0, h);
  }
  // A colon ends a scheme only when no "/" or "?" comes before it: in /a:b it belongs to the path.
  if (auto c = rest.find_first_of(":/?"); c != std::string_view::npos && rest[c] == ':') {
    if (c == 0) return bad("missing scheme");
    for (size_t k = 0; k < c; k++) {
      char ch = rest[k];
      if (!isAlpha(ch) && (k == 0 || (!isDigit(ch) && ch != '+' && ch != '-' && ch != '.')))
        return bad("invalid scheme");
    }
    u.scheme = text::ToLowerASCII(rest.substr(0, c));
    rest.remove_prefix(c + 1);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.query = rest.substr(q + 1);
    u.hasQuery = true;
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    u.hasAuthority = true;
    rest.remove_prefix(2);
    size_t end = rest.find('/');
    if (end == std::string_view::npos) end = rest.size();
    std::string_view auth = rest.substr(0, end);
    u.path = rest.substr(end);
    if (auto at = auth.rfind('@'); at != std::string_view::npos) {
      u.userinfo = auth.substr(0, at);
      u.hasUserinfo = true;
      auth.remove_prefix(at + 1);
    }
    std::string_view port;
    if (auth.starts_with('[')) {
      size_t close = auth.find(']');
      if (close == std::string_view::npos) return bad("missing ]");
      u.host = auth.substr(1, close - 1);
      if (!parseIPv6(u.host)) return bad("invalid IPv6 address");
      std::string_view after = auth.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return bad("invalid host");
        port = after.substr(1);
      }
    } else {
      // A bare IPv6 address ends up refused: a::1 would give port 1 and leave "a:", whose colon
      // validHostName does not accept.
      if (auto colon = auth.rfind(':'); colon != std::string_view::npos) {
        port = auth.substr(colon + 1);
        auth = auth.substr(0, colon);
      }
      if (!validHostName(auth)) return bad("invalid host");
      u.host = auth;
    }
    // The length test comes before stoi, which then sees at most 99999 and cannot overflow. An
    // empty port after the colon is accepted.
    if (!allDigits(port) || port.size() > 5 || (!port.empty() && std::stoi(std::string(port)) > 65535))
      return bad("invalid port");
    u.port = port;
  } else {
    u.path = rest;
  }
  return u;
}

std::string URL::HostPort() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return port.empty() ? h : h + ":" + port;
}

int URL::EffectivePort() const {
  // Parsed by hand: a URL put together field by field may carry any text here.
  int p = 0;
  for (char c : port) {
    // Stopping once p is past 65535 keeps the next step small: the largest value reached is 65535
    // * 10 + 9 = 655359. A port that is not valid gives 0.
    if (!isDigit(c) || p > 65535) return 0;
    p = p * 10 + (c - '0');
  }
  if (!port.empty()) return p <= 65535 ? p : 0;
  return scheme == "https" ? 443 : 80;
}

std::string URL::String() const {
  std::string s;
  if (!scheme.empty()) s = scheme + ":";
  if (hasAuthority) {
    s += "//";
    if (hasUserinfo) s += userinfo + "@";
    s += HostPort();
  }
  s += path;
  if (hasQuery) s += "?" + query;
  if (hasFragment) s += "#" + fragment;
  return s;
}

// Resolves a reference as RFC 3986 describes: what it lacks, from the scheme down, is taken from
// base. Against a base path /a/b, "c" gives /a/c, "../c" gives /c, and "?x" keeps /a/b with the
// new query. The fragment is the reference's own, never base's.
Result<URL> ResolveURL(const URL& base, std::string_view ref) {
  auto r = ParseURL(ref);
  if (!r) return r;
  URL t = *r;
  if (!t.scheme.empty()) {
    t.path = removeDotSegments(t.path);
    return t;
  }
  t.scheme = base.scheme;
  if (t.hasAuthority) {
    t.path = removeDotSegments(t.path);
    return t;
  }
  t.hasAuthority = base.hasAuthority;
  t.userinfo = base.userinfo;
  t.hasUserinfo = base.hasUserinfo;
  t.host = base.host;
  t.port = base.port;
  if (t.path.empty()) {
    t.path = base.path;
    if (!t.hasQuery) {
      t.query = base.query;
      t.hasQuery = base.hasQuery;
    }
  } else if (t.path.starts_with('/')) {
    t.path = removeDotSegments(t.path);
  } else {
    std::string merged;
    if (base.hasAuthority && base.path.empty()) {
      merged = "/" + t.path;
    } else {
      auto slash = base.path.rfind('/');
      merged = (slash == std::string::npos ? "" : base.path.substr(0, slash + 1)) + t.path;
    }
    t.path = removeDotSegments(merged);
  }
  return t;
}

// Makes a text one path segment: "a b/c" becomes a%20b%2Fc. A percent sign is escaped as well, so
// text that is already escaped gets escaped twice.
std::string EscapeSegment(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (isUnreserved(static_cast<char>(c)) || std::string_view("$&+:=@").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string Response::Get(std::string_view name) const {
  auto want = text::ToLowerASCII(name);
  for (const auto& h : headers)
    if (text::ToLowerASCII(h.name) == want) return h.value;
  return {};
}

// ---- Proxy ----

namespace {

// The first name set to more than white space wins, so the order of the list is the order of
// preference. which is filled in only when one is found.
std::string firstSet(const Getenv& env, std::initializer_list<const char*> names, std::string* which) {
  for (const char* n : names) {
    std::string v(text::TrimSpace(env(n)));
    if (!v.empty()) {
      if (which) *which = n;
      return v;
    }
  }
  return {};
}

// Whether no_proxy exempts host:port, with curl's and Go's reading of the list:
// "*" for every host, IP literals and CIDR ranges, names matching themselves and
// their subdomains (".name" only the subdomains), each with an optional port.
bool exempt(std::string host, int port, std::string_view list) {
  host = text::ToLowerASCII(host);
  while (host.ends_with('.')) host.pop_back();
  auto ip = parseIP(host);
  size_t i = 0;
  while (i <= list.size()) {
    size_t j = list.find(',', i);
    if (j == std::string_view::npos) j = list.size();
    std::string p = text::ToLowerASCII(text::TrimSpace(list.substr(i, j - i)));
    i = j + 1;
    if (p.empty()) continue;
    if (p == "*") return true;
    if (auto slash = p.find('/'); slash != std::string::npos) {
      auto net = parseIP(p.substr(0, slash));
      std::string bits = p.substr(slash + 1);
      if (!net || !ip || bits.empty() || bits.size() > 3 || !allDigits(bits)) continue;
      // IPv4 sits behind 96 fixed bits in the 16-byte form, so a /8 compares 104 bits; a /33 would
      // make 129, and the entry is skipped.
      int n = std::stoi(bits) + (p.find(':') == std::string::npos ? 96 : 0);
      if (n > 128) continue;
      bool in = true;
      for (int b = 0; b < n && in; b++)
        in = (((*net)[b / 8] ^ (*ip)[b / 8]) >> (7 - b % 8) & 1) == 0;
      if (in) return true;
      continue;
    }
    std::string phost = p, pport;
    if (p.starts_with('[')) {
      auto close = p.find(']');
      if (close == std::string::npos) continue;
      phost = p.substr(1, close - 1);
      if (close + 1 < p.size() && p[close + 1] == ':') pport = p.substr(close + 2);
    } else if (auto colon = p.rfind(':'); colon != std::string::npos && p.find(':') == colon) {
      // Only a lone colon divides name and port; with several, the entry can only be an IPv6
      // address and stays whole.
      phost = p.substr(0, colon);
      pport = p.substr(colon + 1);
    }
    if (!pport.empty() && (!allDigits(pport) || pport.size() > 5 || std::stoi(pport) != port)) continue;
    if (auto pip = parseIP(phost)) {
      if (ip && *pip == *ip) return true;
      continue;
    }
    if (phost.starts_with("*.")) phost.erase(0, 1);
    while (phost.ends_with('.')) phost.pop_back();
    if (phost.empty() || phost == ".") continue;
    // A leading dot asks for a subdomain. Without one, example.com matches itself and
    // a.example.com, while the dot put in front of it below keeps badexample.com out.
    if (phost[0] == '.') {
      if (host.ends_with(phost)) return true;
    } else if (host == phost || host.ends_with("." + phost)) {
      return true;
    }
  }
  return false;
}

std::string defaultProxyPort(std::string_view scheme) {
  if (scheme == "https") return "443";
  if (scheme.starts_with("socks")) return "1080";
  return "80";
}

}  // namespace

// Gives the proxy as a URL, or an empty string for a direct connection. The result may carry the
// proxy's password, so it does not belong in messages.
Result<std::string> ProxyFor(const URL& target, const Getenv& env) {
  if (IsLoopback(target.host)) return std::string();
  std::string which, value;
  if (target.scheme == "https")
    value = firstSet(env, {"https_proxy", "HTTPS_PROXY"}, &which);
  else if (target.scheme == "http")
    value = firstSet(env, {"http_proxy", "HTTP_PROXY"}, &which);
  if (value.empty()) return std::string();
  if (exempt(target.host, target.EffectivePort(), firstSet(env, {"no_proxy", "NO_PROXY"}, nullptr)))
    return std::string();
  // Done before parsing, or proxy:3128 would be read as having the scheme "proxy".
  if (value.find("://") == std::string::npos) value = "http://" + value;
  auto p = ParseURL(value);
  // The value may hold a password: name the variable, never quote it.
  if (!p || p->host.empty()) return Fail(Error::New("invalid proxy address in " + which));
  if (!backend::ProxySupported(p->scheme))
    return Fail(Error::New("proxy scheme " + text::Quote(p->scheme) + " in " + which + " not supported"));
  // Built anew from scheme, user information, host and port: a path or query in the variable is
  // dropped, and the port is always written out.
  URL out;
  out.scheme = p->scheme;
  out.hasAuthority = true;
  out.userinfo = p->userinfo;
  out.hasUserinfo = p->hasUserinfo;
  out.host = p->host;
  out.port = p->port.empty() ? defaultProxyPort(p->scheme) : p->port;
  return out.String();
}

// ---- The exchange ----

namespace {

using Steady = std::chrono::steady_clock;
using backend::Phase;

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool validToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!isAlpha(c) && !isDigit(c) && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos)
      return false;
  return true;
}

// Run before anything is sent. A line break in a header value would start a header of its own; the
// error names the header but not its value, which may be secret.
Error checkRequest(const Request& req, const URL& u, const Options& opt) {
  if (!validToken(req.method)) return Error::New("invalid method " + text::Quote(req.method));
  if ((u.scheme != "http" && u.scheme != "https") || u.host.empty())
    return Error::New("unsupported URL " + text::Quote(req.url));
  for (const auto& h : req.headers) {
    if (!validToken(h.name)) return Error::New("invalid header name " + text::Quote(h.name));
    for (char c : h.value)
      if (c == '\r' || c == '\n' || c == '\0') return Error::New("invalid value in header " + h.name);
  }
  if (opt.maxBody <= 0) return Error::New("body cap must be positive");
  return {};
}

// The part of a URL fit for an error text: no user information, no fragment.
std::string shown(URL u) {
  u.hasUserinfo = false;
  u.userinfo.clear();
  u.hasFragment = false;
  u.fragment.clear();
  return u.String();
}

struct Deadline {
  std::optional<Steady::time_point> at;
  const char* what = nullptr;
  void Min(Steady::time_point t, const char* w) {
    if (!at || t < *at) {
      at = t;
      what = w;
    }
  }
};

// Phase limits run from since, the start of the phase; zero or less means none. With 10 s to
// connect from second 0 and the overall end at second 8, the answer is 8 with "overall time
// limit". Reading the body is bounded by the overall limit alone.
Deadline deadlineOf(Phase p, Steady::time_point since, const Limits& l, std::optional<Steady::time_point> overall) {
  Deadline d;
  if (overall) d.Min(*overall, "overall time limit");
  auto limit = [&](Duration lim, const char* w) {
    if (lim > Duration::zero()) d.Min(since + std::chrono::duration_cast<Steady::duration>(lim), w);
  };
  switch (p) {
    case Phase::Connecting: limit(l.connect, "connection set-up"); break;
    case Phase::Handshaking: limit(l.tls, "TLS handshake"); break;
    case Phase::Waiting: limit(l.headers, "awaiting response headers"); break;
    case Phase::Reading: break;
  }
  return d;
}

// What one request shares between the caller and the worker running it. The caller's
// hooks and its Response are touched only under `gate` and only while not `abandoned`,
// so nothing of the caller is used once Do has returned.
struct Hop : backend::Sink {
  const Options* opt;
  URL url;
  int requests;
  Response* resp;

  // Guards the fields from here to runErr, which the caller's wait loop works with.
  std::mutex mu;
  std::condition_variable cv;
  Phase phase = Phase::Connecting;
  Steady::time_point phaseAt = Steady::now();
  bool finished = false, cancelled = false;
  std::optional<Steady::time_point> sleepsUntil;  // set while the caller waits
  Error runErr;

  // Guards the fields below. A hook runs with it held, so a caller that gives up still waits in
  // waitHop until the running hook has returned. It is apart from mu so that a slow hook does not
  // keep the caller from noticing that a limit has passed.
  std::mutex gate;
  bool abandoned = false;
  enum class Outcome { None, Final, Follow, Refused } outcome = Outcome::None;
  URL next;
  Error refusal, hookErr;

  Hop(const Options* o, URL u, int n, Response* r) : opt(o), url(std::move(u)), requests(n), resp(r) {}

  void Progress(Phase p) override {
    std::lock_guard lock(mu);
    // Phases only move forward; a repeated or late report is dropped and cannot restart phaseAt.
    if (p <= phase) return;
    phase = p;
    phaseAt = Steady::now();
    // The caller sleeps until its deadline and then looks at the phase again: it is
    // woken early only when the new phase's limit ends sooner.
    Deadline d = deadlineOf(p, phaseAt, opt->limits, std::nullopt);
    // With the caller asleep until second 10 for the connection, a handshake begun at second 1
    // with a 5 s limit ends at 6 and wakes it. A 30 s limit does not: the caller finds the new
    // phase when it wakes at 10.
    if (!sleepsUntil || (d.at && *d.at < *sleepsUntil)) cv.notify_all();
  }

  // Decides through outcome what the reply means for Do. After a followed or refused redirect it
  // returns false, as the body of that reply is not wanted.
  bool Head(int status, std::vector<Header> headers) override {
    std::lock_guard g(gate);
    if (abandoned) return false;
    resp->status = status;
    resp->headers = std::move(headers);
    std::string location = resp->Get("Location");
    if (isRedirect(status) && !location.empty() && opt->redirect) {
      auto target = ResolveURL(url, location);
      if (!target) {
        outcome = Outcome::Refused;
        refusal = Wrapw("redirect: ", target.error());
        return false;
      }
      target->hasFragment = false;
      target->fragment.clear();
      // Do counts the requests but sets no maximum, so it is for the hook to end a long chain of
      // redirects.
      auto action = opt->redirect(*target, requests);
      if (!action) {
        outcome = Outcome::Refused;
        refusal = action.error();
        return false;
      }
      if (*action == RedirectAction::Follow) {
        outcome = Outcome::Follow;
        next = *target;
        return false;
      }
    }
    outcome = Outcome::Final;
    // Entering Reading before the hook runs ends the limit on the headers, which onHead would
    // otherwise use up.
    Progress(Phase::Reading);
    if (opt->onHead) hookErr = opt->onHead(*resp);
    return !hookErr;
  }

  bool Body(std::string_view chunk) override {
    std::lock_guard g(gate);
    if (abandoned) return false;
    // received never exceeds maxBody, so room is not negative. With a cap of 100, 90 received and
    // a chunk of 30, room is 10: ten bytes are passed on, received becomes 100 and overCap is set.
    // A body of just 100 bytes does not set it.
    int64_t room = opt->maxBody - resp->received;
    bool over = static_cast<int64_t>(chunk.size()) > room;
    if (over) chunk = chunk.substr(0, static_cast<size_t>(room));
    if (!chunk.empty() && opt->onBody) hookErr = opt->onBody(chunk);
    if (hookErr) return false;
    resp->received += static_cast<int64_t>(chunk.size());
    if (over) resp->overCap = true;
    return !over;
  }
};

// The threads that run exchanges. A worker that has finished waits a while for the
// next exchange instead of ending, so that a Console polled every few seconds costs no
// thread start per call. A worker cut loose by a cancelled call goes on tearing its
// connection down and only then takes other work; an orderly exit waits a little for
// the busy ones instead of ending the process halfway through a teardown.
class Workers {
 public:
  void Run(std::function<void()> job) {
    std::lock_guard lock(mu_);
    // Counted while still queued, so Settle also waits for a job that no worker has picked up yet.
    busy_++;
    // An idle worker stays counted until it wakes, so each queued job already has one spoken for:
    // with one idle and one queued, a new thread is started.
    if (idle_ > jobs_.size()) {
      jobs_.push_back(std::move(job));
      work_.notify_one();
      return;
    }
    try {
      std::thread([this, j = std::move(job)]() mutable { loop(std::move(j)); }).detach();
    } catch (...) {
      busy_--;
      throw;
    }
  }

  void Settle(Duration limit) {
    std::unique_lock lock(mu_);
    settled_.wait_for(lock, limit, [this] { return busy_ == 0; });
  }

 private:
  static constexpr auto kParked = std::chrono::seconds(30);

  void loop(std::function<void()> job) {
    for (;;) {
      job();
      job = nullptr;  // what the exchange held is let go before the worker counts as idle
      std::unique_lock lock(mu_);
      if (--busy_ == 0) settled_.notify_all();
      idle_++;
      // The predicate is checked again under the lock when the time is up, so a job queued at the
      // last moment is still taken.
      bool more = work_.wait_for(lock, kParked, [this] { return !jobs_.empty(); });
      idle_--;
      if (!more) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
  }

  std::mutex mu_;
  std::condition_variable work_, settled_;
  std::deque<std::function<void()>> jobs_;
  size_t idle_ = 0;
  int busy_ = 0;
};

Workers& workers() {
  // Never destroyed: parked workers wait on it until the process ends.
  static Workers* w = new Workers;
  static struct AtExit {
    ~AtExit() { w->Settle(std::chrono::seconds(2)); }
  } atExit;
  return *w;
}

// Runs one request on a worker and waits for it, the context or a time limit. On an
// early return the worker is cut loose and its exchange aborted; it ends by itself.
Error waitHop(const Context& ctx, const std::shared_ptr<Hop>& hop, const std::shared_ptr<backend::Exchange>& ex,
              std::optional<Steady::time_point> overall) {
  workers().Run([h = hop, x = ex]() mutable {
    Error e = x->Run(*h);
    // Let go first, so that a caller who waited closes the exchange itself and finds its
    // connection back in the pool on the next call; one who gave up has let go already,
    // and the exchange is closed here.
    x.reset();
    std::lock_guard lock(h->mu);
    h->finished = true;
    h->runErr = e;
    h->cv.notify_all();
  });
  uint64_t ticket = ctx.AfterDone([hop] {
    std::lock_guard lock(hop->mu);
    hop->cancelled = true;
    hop->cv.notify_all();
  });
  Error why;
  {
    std::unique_lock lock(hop->mu);
    // finished is looked at first, so a completed exchange counts even if the context was
    // cancelled or a limit passed meanwhile.
    while (!hop->finished) {
      if (hop->cancelled) {
        why = ctx.Err();
        break;
      }
      Deadline d = deadlineOf(hop->phase, hop->phaseAt, hop->opt->limits, overall);
      if (d.at && Steady::now() >= *d.at) {
        why = Wrapv(ErrTimeout, d.what);
        break;
      }
      // The far future when there is no limit, so that Progress wakes the caller for the first
      // phase that has one.
      hop->sleepsUntil = d.at ? *d.at : Steady::time_point::max();
      if (d.at)
        hop->cv.wait_until(lock, *d.at);
      else
        hop->cv.wait(lock);
    }
  }
  ctx.Forget(ticket);
  if (!why) return {};
  {
    // Taken after mu is released, as Head holds gate while Progress takes mu. Once abandoned is
    // set, Head and Body return without touching anything of the caller's; only then is the
    // exchange aborted, so callbacks during its teardown meet that test.
    std::lock_guard g(hop->gate);
    hop->abandoned = true;
  }
  ex->Abort();
  return why;
}

}  // namespace

Result<Response> Do(const Context& ctx, const Request& req, const Options& opt) {
  auto u = ParseURL(req.url);
  if (!u) return Fail(u.error());
  u->hasFragment = false;
  u->fragment.clear();
  if (Error e = checkRequest(req, *u, opt)) return Fail(e);
  Getenv env = opt.env ? opt.env : Getenv([](const std::string& n) { return sys::Getenv(n); });
  // One moment fixed for the whole call, redirects included, whereas the phase limits start afresh
  // with each hop.
  std::optional<Steady::time_point> overall;
  if (opt.limits.overall > Duration::zero())
    overall = Steady::now() + std::chrono::duration_cast<Steady::duration>(opt.limits.overall);

  backend::Hop next{*u, req.method, req.headers, req.body, std::nullopt, opt.testTrustPEM};
  Response resp;
  for (int requests = 1;; requests++) {
    std::string prefix = next.method + " " + shown(next.url) + ": ";
    if (Error e = ctx.Err()) return Fail(Wrapw(prefix, e));
    auto proxy = ProxyFor(next.url, env);
    if (!proxy) return Fail(Wrapw(prefix, proxy.error()));
    next.proxy.reset();
    if (!proxy->empty()) next.proxy = *ParseURL(*proxy);
    next.pool = next.method == "GET" || next.method == "HEAD" ? opt.pool : nullptr;
    auto ex = backend::Open(next);
    if (!ex) return Fail(Wrapw(prefix, ex.error()));

    // A fresh response for each hop keeps the headers of a redirect out of the final reply.
    resp = Response{};
    resp.url = shown(next.url);
    resp.requests = requests;
    auto hop = std::make_shared<Hop>(&opt, next.url, requests, &resp);
    Error cut = waitHop(ctx, hop, *ex, overall);
    // From here the worker no longer touches resp: it finished or was abandoned.
    switch (hop->outcome) {
      // A reply whose head arrived is returned even when its body failed, with the cause in
      // bodyErr: a hook's error first, then the cancellation or time limit, then the backend's
      // error. The last is passed over when overCap is set, as Body ended the exchange itself.
      case Hop::Outcome::Final:
        if (hop->hookErr)
          resp.bodyErr = hop->hookErr;
        else if (cut)
          resp.bodyErr = cut;
        else if (!resp.overCap && hop->runErr)
          resp.bodyErr = hop->runErr;
        return resp;
      case Hop::Outcome::Refused:
        return Fail(Wrapw(prefix, hop->refusal));
      case Hop::Outcome::Follow:
        if (cut) return Fail(Wrapw(prefix, cut));
        break;
      // No head came. runErr is read only when cut is empty, that is, when the worker has
      // finished.
      case Hop::Outcome::None:
        if (cut) return Fail(Wrapw(prefix, cut));
        return Fail(Wrapw(prefix, hop->runErr ? hop->runErr : Error::New("no reply")));
    }
    if ((hop->next.scheme != "http" && hop->next.scheme != "https") || hop->next.host.empty())
      return Fail(Error::New(prefix + "redirect to unsupported address"));
    // As browsers do: 303, and 301/302 after a POST, continue as a GET without the body.
    int status = resp.status;
    if (status == 303 || ((status == 301 || status == 302) && next.method == "POST")) {
      // A HEAD stays a HEAD. 307 and 308 never get here and so repeat method and body, as does a
      // PUT answered with 302.
      if (next.method != "HEAD") next.method = "GET";
      next.body.clear();
      std::erase_if(next.headers, [](const Header& h) {
        auto n = text::ToLowerASCII(h.name);
        return n == "content-type" || n == "content-length";
      });
    }
    next.url = hop->next;
  }
}

}  // namespace tervan::sys::http
