// libcurl reaches servers through TLS and SOCKS proxies too: a scheme that users of
// the usual command-line clients set is taken with its default port.
#include <gtest/gtest.h>

#include "sys/http/http.h"

namespace tervan::sys::http {
namespace {

TEST(ProxySchemes, TLSAndSocksAreTakenWithTheirDefaultPorts) {
  struct Case {
    std::string var, value, want;
  } cases[] = {
      {"HTTPS_PROXY", "https://proxy.intra", "https://proxy.intra:443"},
      {"https_proxy", "https://user:pw@proxy.intra:8443", "https://user:pw@proxy.intra:8443"},
      {"HTTPS_PROXY", "socks5://proxy.intra", "socks5://proxy.intra:1080"},
      {"https_proxy", "SOCKS5H://proxy.intra:9050", "socks5h://proxy.intra:9050"},
      {"HTTPS_PROXY", "proxy.intra:3128", "http://proxy.intra:3128"},
  };
  auto target = ParseURL("https://console.quillo.it");
  ASSERT_TRUE(target);
  for (const auto& tc : cases) {
    auto p = ProxyFor(*target, [&](const std::string& n) { return n == tc.var ? tc.value : ""; });
    EXPECT_EQ(p ? *p : p.error().text(), tc.want) << tc.value;
  }
}

}  // namespace
}  // namespace tervan::sys::http
