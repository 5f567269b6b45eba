// The proxy chosen from HTTPS_PROXY, HTTP_PROXY and NO_PROXY values of any bytes, for
// any target. A proxy chosen is a URL the back end can use; an error names the
// variable and never repeats its value (it may hold a password).
#include <fuzzer/FuzzedDataProvider.h>

#include <map>

#include "check.h"
#include "sys/http.h"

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
    const std::string& why = p.error().text();
    FUZZ_CHECK(why.starts_with("invalid proxy address in ") || why.starts_with("proxy scheme "));
    for (const auto& [name, value] : vars) {
      std::string_view v = text::TrimSpace(value);
      // The scheme is named; anything past it is not.
      if (auto sep = v.find("://"); sep != std::string_view::npos && v.size() > sep + 3)
        FUZZ_CHECK(why.find(v.substr(sep + 3)) == std::string::npos);
    }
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
