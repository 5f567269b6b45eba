// The proxy of the system's settings (Internet Options' proxy list and bypass list, or
// the list a configuration script gave) of any bytes, for any target. A proxy chosen is
// a plain http proxy with a host and a port and no credentials; a target the bypass
// list matches is reached directly; an error is the one fixed text.
#include <fuzzer/FuzzedDataProvider.h>

#include "check.h"
#include "sys/http/http.h"

using namespace tervan;
namespace http = sys::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string list = in.ConsumeRandomLengthString(200);
  std::string bypass = in.ConsumeRandomLengthString(200);
  auto u = http::ParseURL(in.ConsumeRemainingBytesAsString());
  if (!u || (u->scheme != "http" && u->scheme != "https") || u->host.empty()) return 0;
  auto p = http::FixedProxyFor(*u, list, bypass);
  if (!p) {
    FUZZ_CHECK(p.error().text() == "invalid proxy address in the system's proxy settings");
    return 0;
  }
  if (!*p) return 0;
  FUZZ_CHECK(!http::Bypassed(*u, bypass));
  const http::URL& proxy = **p;
  FUZZ_CHECK(proxy.scheme == "http" && !proxy.host.empty() && !proxy.port.empty() && !proxy.hasUserinfo);
  FUZZ_CHECK(http::ParseURL(proxy.String()).has_value());
  return 0;
}
