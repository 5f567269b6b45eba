// WinHTTP reaches servers through a plain http proxy only: the other schemes that
// users of the usual command-line clients set are refused with the variable named,
// never its value.
#include <gtest/gtest.h>

#include "sys/http/http.h"

namespace tervan::sys::http {
namespace {

TEST(ProxySchemes, OnlyPlainHTTPProxiesAreTaken) {
  struct Case {
    std::string var, value, want;
  } cases[] = {
      {"HTTPS_PROXY", "https://user:secret@proxy.intra", "proxy scheme \"https\" in HTTPS_PROXY not supported"},
      {"https_proxy", "socks5://proxy.intra", "proxy scheme \"socks5\" in https_proxy not supported"},
      {"HTTPS_PROXY", "socks5h://user:secret@proxy.intra:9050", "proxy scheme \"socks5h\" in HTTPS_PROXY not supported"},
      {"HTTPS_PROXY", "proxy.intra:3128", "http://proxy.intra:3128"},
  };
  auto target = ParseURL("https://console.quillo.it");
  ASSERT_TRUE(target);
  for (const auto& tc : cases) {
    auto p = ProxyFor(*target, [&](const std::string& n) { return n == tc.var ? tc.value : ""; });
    EXPECT_EQ(p ? *p : p.error().text(), tc.want) << tc.var;
  }
}

}  // namespace
}  // namespace tervan::sys::http
