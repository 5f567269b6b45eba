#include "sys/http/http_url.h"

#include <vector>

#include "base/text.h"

namespace tervan::sys::http {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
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

std::optional<std::array<unsigned char, 4>> parseIPv4(std::string_view s) {
  std::array<unsigned char, 4> out{};
  for (int i = 0; i < 4; i++) {
    if (i > 0) {
      if (s.empty() || s[0] != '.') return std::nullopt;
      s.remove_prefix(1);
    }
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
    for (int k = 0; k < tail; k++) ip[15 - k] = ip[i - 1 - k];
    for (int k = ellipsis; k < 16 - tail; k++) ip[k] = 0;
  } else if (ellipsis >= 0) {
    return std::nullopt;
  }
  return ip;
}

}  // namespace

std::optional<IP> ParseIP(std::string_view s) {
  if (auto v4 = parseIPv4(s)) {
    IP ip{};
    ip[10] = ip[11] = 0xff;
    for (int k = 0; k < 4; k++) ip[12 + k] = (*v4)[k];
    return ip;
  }
  return parseIPv6(s);
}

namespace {

bool isV4(const IP& ip) {
  for (int k = 0; k < 10; k++)
    if (ip[k]) return false;
  return ip[10] == 0xff && ip[11] == 0xff;
}

std::string removeDotSegments(std::string_view path) {
  std::vector<std::string_view> out;
  bool absolute = path.starts_with('/');
  bool trailing = false;
  size_t i = absolute ? 1 : 0;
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
  auto ip = ParseIP(host);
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
  if (auto h = rest.find('#'); h != std::string_view::npos) {
    u.fragment = rest.substr(h + 1);
    u.hasFragment = true;
    rest = rest.substr(0, h);
  }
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
      if (auto colon = auth.rfind(':'); colon != std::string_view::npos) {
        port = auth.substr(colon + 1);
        auth = auth.substr(0, colon);
      }
      if (!validHostName(auth)) return bad("invalid host");
      u.host = auth;
    }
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

std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '%' && i + 2 < s.size() && hexVal(s[i + 1]) >= 0 && hexVal(s[i + 2]) >= 0) {
      out += static_cast<char>(hexVal(s[i + 1]) * 16 + hexVal(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace tervan::sys::http
