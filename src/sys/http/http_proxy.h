#pragma once
// The choice of proxy for one request. The environment decides when one of its proxy
// variables is set; otherwise, on Windows, the current user's system settings
// (Internet Options: a fixed proxy with its bypass list, an automatic configuration
// script, automatic detection); otherwise the request goes direct. Loopback is never
// proxied.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "sys/http/http_url.h"

namespace tervan::sys::http {

// Looks up an environment variable; empty means unset.
using Getenv = std::function<std::string(const std::string&)>;

// The proxy for a request to `target` by the environment alone: "" for a direct
// connection, else its URL with the port spelled out. https uses
// https_proxy/HTTPS_PROXY, http uses http_proxy/HTTP_PROXY (lower case first),
// no_proxy/NO_PROXY exempts hosts; loopback and "localhost" are never proxied. A value
// without a scheme is an http proxy; the schemes http, https (TLS to the proxy), socks5
// and socks5h (names resolved by the proxy) are taken where the back end speaks them,
// else the error names the variable.
Result<std::string> ProxyFor(const URL& target, const Getenv& env);

// Whether any of http_proxy, HTTP_PROXY, https_proxy, HTTPS_PROXY names a proxy: then
// the environment alone decides, for every request, and the system's settings are not read.
bool EnvNamesProxy(const Getenv& env);

// The current user's proxy settings in the system, as Internet Options keeps them.
struct SystemSettings {
  bool autoDetect = false;    // "automatically detect settings"
  std::string autoConfigURL;  // "use automatic configuration script"
  // "server:port", or per scheme "http=server:port;https=server:port" (the scheme is
  // the target's: the proxy itself is always spoken to in plain http).
  std::string proxy;
  // Hosts reached directly: "<local>" (names without a dot), names and addresses with
  // "*" wildcards, optionally with a scheme and a port; separated by ";", "," or spaces.
  std::string bypass;
};

// The fixed proxy of `list` (the form of SystemSettings::proxy, or a list found by
// discovery) for `target`, none when it names no proxy for the target's scheme or
// `bypass` matches the target. An entry that is not a plain http proxy is an error.
Result<std::optional<URL>> FixedProxyFor(const URL& target, std::string_view list, std::string_view bypass);

// Whether a bypass list (the form of SystemSettings::bypass) matches the target.
bool Bypassed(const URL& target, std::string_view bypass);

using Steady = std::chrono::steady_clock;

// The proxy for one request: none for a direct connection. The system's settings are
// read on each call; discovery (script or detection) runs at most once per target host
// and process, within its own time limit and no later than `deadline` or the end of
// `ctx`, and when it fails or runs out of time the fixed proxy of the settings is used
// if there is one, else the request goes direct.
Result<std::optional<URL>> ChooseProxy(const Context& ctx, const URL& target, const Getenv& env,
                                       std::optional<Steady::time_point> deadline);

// The platform's part (http_proxy_windows.cpp, http_proxy_posix.cpp).
namespace system_proxy {
// The current user's settings; none where the system has no such settings (Linux,
// where the environment is the only source) or they cannot be read.
std::optional<SystemSettings> Read();
// Runs the automatic configuration script or detection for `target` (scheme, host and
// port only): the proxy list found ("" for direct), or an error. May take seconds.
Result<std::string> Discover(const SystemSettings& s, const URL& target);
}  // namespace system_proxy

}  // namespace tervan::sys::http
