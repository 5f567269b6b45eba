// The proxy chosen from HTTPS_PROXY, HTTP_PROXY and NO_PROXY values of any bytes, for
// any target. A proxy chosen is a URL the back end can use; an error names the
// variable and never repeats its value (it may hold a password).
#include <fuzzer/FuzzedDataProvider.h>

#include <map>

#include "check.h"
#include "sys/http/http.h"

using namespace tervan;
namespace http = sys::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::map<std::string, std::string> vars;
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"})
    if (in.ConsumeBool()) vars[name] = in.ConsumeRandomLengthString(120);
  std::string target = in.ConsumeRemainingBytesAsString();
  auto u = http::ParseURL(target);
  if (!u) return 0;
  http::Getenv env = [&vars](const std::string& n) {
    auto it = vars.find(n);
    return it == vars.end() ? std::string() : it->second;
  };
  auto p = http::ProxyFor(*u, env);
  if (!p) {
    // The text is one of two fixed forms, naming the variable and at most the scheme.
    const std::string& why = p.error().text();
    bool known = false;
    for (const auto& [name, value] : vars) {
      std::string v(text::TrimSpace(value));
      auto as = http::ParseURL(v.find("://") == std::string::npos ? "http://" + v : v);
      std::string scheme = as ? as->scheme : "";
      known = known || why == "invalid proxy address in " + name ||
              why == "proxy scheme " + text::Quote(scheme) + " in " + name + " not supported";
    }
    FUZZ_CHECK(known);
    return 0;
  }
  if (p->empty()) return 0;
  FUZZ_CHECK(!http::IsLoopback(u->host));
  auto proxy = http::ParseURL(*p);
  FUZZ_CHECK(proxy && !proxy->host.empty() && !proxy->port.empty() && proxy->path.empty());
  FUZZ_CHECK(proxy->scheme == "http" || proxy->scheme == "https" || proxy->scheme == "socks5" ||
             proxy->scheme == "socks5h");
  return 0;
}
