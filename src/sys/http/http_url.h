#pragma once
// Addresses as the HTTP layer reads them: URLs split as written, relative references
// resolved, IP literals recognised. Nothing here resolves a name or touches the network.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tervan::sys::http {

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
// Undoes percent-encoding ("p%40ss" is "p@ss"); a "%" not followed by two hex digits
// stays as it is, as curl reads user information.
std::string PercentDecode(std::string_view s);
// "localhost" in any case, or an IP literal in 127.0.0.0/8 or ::1. Names are never resolved.
bool IsLoopback(std::string_view host);

// An IP literal as 16 bytes, IPv4 as ::ffff:a.b.c.d; none for anything else (leading
// zeros in IPv4 included, which some resolvers read as octal).
using IP = std::array<unsigned char, 16>;
std::optional<IP> ParseIP(std::string_view s);

}  // namespace tervan::sys::http
