#include "sys/http/http_proxy.h"

#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/detached.h"
#include "base/sync.h"
#include "base/text.h"
#include "sys/http/http_backend.h"

namespace tervan::sys::http {

namespace {

bool allDigits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

namespace {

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
  auto ip = ParseIP(host);
  size_t i = 0;
  while (i <= list.size()) {
    size_t j = list.find(',', i);
    if (j == std::string_view::npos) j = list.size();
    std::string p = text::ToLowerASCII(text::TrimSpace(list.substr(i, j - i)));
    i = j + 1;
    if (p.empty()) continue;
    if (p == "*") return true;
    if (auto slash = p.find('/'); slash != std::string::npos) {
      auto net = ParseIP(p.substr(0, slash));
      std::string bits = p.substr(slash + 1);
      if (!net || !ip || bits.empty() || bits.size() > 3 || !allDigits(bits)) continue;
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
      phost = p.substr(0, colon);
      pport = p.substr(colon + 1);
    }
    if (!pport.empty() && (!allDigits(pport) || pport.size() > 5 || std::stoi(pport) != port)) continue;
    if (auto pip = ParseIP(phost)) {
      if (ip && *pip == *ip) return true;
      continue;
    }
    if (phost.starts_with("*.")) phost.erase(0, 1);
    while (phost.ends_with('.')) phost.pop_back();
    if (phost.empty() || phost == ".") continue;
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
  if (value.find("://") == std::string::npos) value = "http://" + value;
  auto p = ParseURL(value);
  // The value may hold a password: name the variable, never quote it.
  if (!p || p->host.empty()) return Fail(Error::New("invalid proxy address in " + which));
  if (!backend::ProxySupported(p->scheme))
    return Fail(Error::New("proxy scheme " + text::Quote(p->scheme) + " in " + which + " not supported"));
  URL out;
  out.scheme = p->scheme;
  out.hasAuthority = true;
  out.userinfo = p->userinfo;
  out.hasUserinfo = p->hasUserinfo;
  out.host = p->host;
  out.port = p->port.empty() ? defaultProxyPort(p->scheme) : p->port;
  return out.String();
}

bool EnvNamesProxy(const Getenv& env) {
  return !firstSet(env, {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"}, nullptr).empty();
}

// ---- The system's settings ----

namespace {

// The entries of a settings list: separated by ";", "," or white space.
std::vector<std::string> entries(std::string_view list) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < list.size()) {
    size_t j = list.find_first_of("; ,\t\r\n", i);
    if (j == std::string_view::npos) j = list.size();
    if (j > i) out.emplace_back(list.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// A wildcard pattern ("*" for any run of characters) against a text, both lower case.
bool glob(std::string_view pat, std::string_view s) {
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < s.size()) {
    if (p < pat.size() && pat[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pat.size() && pat[p] == s[t]) {
      p++;
      t++;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') p++;
  return p == pat.size();
}

}  // namespace

bool Bypassed(const URL& target, std::string_view bypass) {
  std::string host = text::ToLowerASCII(target.host);
  for (std::string e : entries(text::ToLowerASCII(bypass))) {
    if (e == "<local>") {
      // A plain name, as an intranet host is written; an address is never one.
      if (host.find('.') == std::string::npos && !ParseIP(host)) return true;
      continue;
    }
    if (auto sep = e.find("://"); sep != std::string::npos) {
      if (e.substr(0, sep) != target.scheme) continue;
      e.erase(0, sep + 3);
    }
    std::string pattern = e;
    if (e.starts_with('[')) {  // [v6]:port
      auto close = e.find(']');
      if (close == std::string::npos) continue;
      pattern = e.substr(1, close - 1);
      e.erase(0, close + 1);
      if (!e.empty() && (e[0] != ':' || e.substr(1) != std::to_string(target.EffectivePort()))) continue;
    } else if (auto colon = e.rfind(':'); colon != std::string::npos && e.find(':') == colon) {
      std::string port = e.substr(colon + 1);
      pattern = e.substr(0, colon);
      if (port != "*" && port != std::to_string(target.EffectivePort())) continue;
    }
    if (!pattern.empty() && glob(pattern, host)) return true;
  }
  return false;
}

Result<std::optional<URL>> FixedProxyFor(const URL& target, std::string_view list, std::string_view bypass) {
  std::string chosen, general;
  for (const std::string& e : entries(list)) {
    auto eq = e.find('=');
    if (eq == std::string::npos) {
      if (general.empty()) general = e;
    } else if (chosen.empty() && text::ToLowerASCII(e.substr(0, eq)) == target.scheme) {
      chosen = e.substr(eq + 1);
    }
  }
  if (chosen.empty()) chosen = general;
  if (chosen.empty() || Bypassed(target, bypass)) return std::optional<URL>();
  if (chosen.find("://") == std::string::npos) chosen = "http://" + chosen;
  auto p = ParseURL(chosen);
  if (!p || p->host.empty() || p->scheme != "http" || p->hasUserinfo)
    return Fail(Error::New("invalid proxy address in the system's proxy settings"));
  URL out;
  out.scheme = "http";
  out.hasAuthority = true;
  out.host = p->host;
  out.port = p->port.empty() ? "80" : p->port;
  return std::optional<URL>(out);
}

namespace {

// Discovery can take seconds (detection waits for DHCP and DNS, the script is fetched
// and run): each request waits this long at most, and goes on without it.
constexpr auto kDiscoveryLimit = std::chrono::seconds(5);

// One discovery for one target host, shared by every request to it in this process.
struct Discovery {
  Mutex mu;
  CondVar cv;
  bool done = false;
  Result<std::string> found = std::string();
};

std::shared_ptr<Discovery> discovery(const SystemSettings& s, const URL& target) {
  static Mutex mu;
  static auto* cache = new std::map<std::string, std::shared_ptr<Discovery>>;  // never destroyed: a discovery may outlive main
  URL key;
  key.scheme = target.scheme;
  key.hasAuthority = true;
  key.host = text::ToLowerASCII(target.host);
  key.port = std::to_string(target.EffectivePort());
  key.path = "/";
  std::string name = (s.autoDetect ? "detect " : "") + s.autoConfigURL + " " + key.String();
  std::lock_guard lock(mu);
  auto& d = (*cache)[name];
  if (d) return d;
  d = std::make_shared<Discovery>();
  startDetached([d, s, key] {
    auto found = system_proxy::Discover(s, key);
    std::lock_guard l(d->mu);
    d->found = std::move(found);
    d->done = true;
    d->cv.notify_all();
  });
  return d;
}

// The list that discovery found, or none when it failed or did not end in time.
std::optional<std::string> discovered(const Context& ctx, const SystemSettings& s, const URL& target,
                                      std::optional<Steady::time_point> deadline) {
  auto d = discovery(s, target);
  auto until = Steady::now() + kDiscoveryLimit;
  if (deadline && *deadline < until) until = *deadline;
  uint64_t ticket = ctx.AfterDone([d] {
    std::lock_guard l(d->mu);
    d->cv.notify_all();
  });
  std::unique_lock lock(d->mu);
  d->cv.wait_until(lock, until, [&] { return d->done || ctx.Err(); });
  std::optional<std::string> out;
  if (d->done && d->found) out = *d->found;
  lock.unlock();
  ctx.Forget(ticket);
  return out;
}

}  // namespace

Result<std::optional<URL>> ChooseProxy(const Context& ctx, const URL& target, const Getenv& env,
                                       std::optional<Steady::time_point> deadline) {
  if (IsLoopback(target.host)) return std::optional<URL>();
  if (EnvNamesProxy(env)) {
    auto p = ProxyFor(target, env);
    if (!p) return Fail(p.error());
    if (p->empty()) return std::optional<URL>();
    return std::optional<URL>(*ParseURL(*p));
  }
  auto s = system_proxy::Read();
  if (!s) return std::optional<URL>();
  if (s->autoDetect || !s->autoConfigURL.empty()) {
    if (auto list = discovered(ctx, *s, target, deadline)) {
      // The script has decided for this host already: its answer stands, bypass included.
      auto p = FixedProxyFor(target, *list, "");
      if (p) return p;
    }
  }
  return FixedProxyFor(target, s->proxy, s->bypass);
}

}  // namespace tervan::sys::http
