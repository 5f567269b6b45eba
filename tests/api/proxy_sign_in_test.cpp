// Sign-in to a real proxy that requires it, on both back ends: squid with Basic
// sign-in, started by auth_proxy.sh (the CTest test api_proxy_sign_in), which names it
// in TERVAN_AUTH_PROXY. The credentials come from the proxy's URL as users write them,
// the password percent-encoded ("p%40ss" for "p@ss"); a wrong one is refused with an
// error that says so and never holds them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "api/client.h"
#include "devconsole.h"
#include "support.h"
#include "sys/files/fs.h"
#include "sys/http/http.h"
#include "sys/program/env.h"

namespace tervan::sys::http {
namespace {

using testing::DevConsole;

std::string portOf(const std::string& url) { return url.substr(url.rfind(':') + 1); }

TEST(ProxySignIn, BasicWithAPercentEncodedPasswordAndAClearRefusal) {
  const std::string proxy = sys::Getenv("TERVAN_AUTH_PROXY");
  // A name of this machine that resolves to loopback: loopback itself is never proxied.
  const std::string name = sys::Getenv("TERVAN_LOOPBACK_NAME");
  if (proxy.empty() || name.empty()) GTEST_SKIP() << "run by auth_proxy.sh, which starts the proxy";
  DevConsole::Get().Reset();
  const std::string https = "https://" + name + ":" + portOf(DevConsole::Get().HTTPS());
  const std::string http = "http://" + name + ":" + portOf(DevConsole::Get().HTTP());
  // The Console's create call over https; over plain http a GET (a proxy that refuses
  // a request with a body closes before reading it, and the client may see only a reset).
  const Request create{"POST", https + "/api/tervan/v1/sessions", {{"Content-Type", "application/json"}},
                       R"({"name":"a","contact":"b","problem":"c"})"};
  const Request list{"GET", http + "/control/sessions", {}, ""};
  struct Case {
    const char* what;
    Request req;
    std::string credentials;
    bool signedIn;
    // Wine's WinHTTP reads the proxy's reply to its CONNECT but never looks at it: it
    // starts TLS on a refused tunnel, so no sign-in can be asked for there.
    bool tunnel = false;
  } cases[] = {
      {"https by CONNECT, the right password", create, "mario:p%40ss", true, true},
      {"plain http, the right password", list, "mario:p%40ss", true},
      {"https by CONNECT, a wrong password", create, "mario:p%40sx", false, true},
      {"plain http, a wrong password", list, "mario:p%40sx", false},
      {"https by CONNECT, no credentials", create, "", false, true},
      {"plain http, no credentials", list, "", false},
  };
  int signedIn = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    if (tc.tunnel && testing::UnderWine()) {
      std::printf("not under Wine (its WinHTTP ignores the reply to CONNECT): %s\n", tc.what);
      continue;
    }
    const std::string url = "http://" + (tc.credentials.empty() ? "" : tc.credentials + "@") + proxy;
    Options o;
    o.limits.overall = std::chrono::seconds(30);
    o.env = [url](const std::string& n) { return n == "HTTPS_PROXY" || n == "HTTP_PROXY" ? url : std::string(); };
    o.testTrustPEM = DevConsole::Get().Query("cert");
    auto r = Do(Context::Background(), tc.req, o);
    if (tc.signedIn) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r->status, tc.req.method == "POST" ? 201 : 200);
      signedIn += tc.req.method == "POST";
      continue;
    }
    ASSERT_FALSE(r) << "status " << r->status;
    EXPECT_TRUE(r.error().Is(ErrProxyAuth)) << r.error().text();
    EXPECT_NE(r.error().text().find("the proxy refused sign-in"), std::string::npos) << r.error().text();
    for (const char* secret : {"mario", "p@s", "p%40s"})
      EXPECT_EQ(r.error().text().find(secret), std::string::npos) << r.error().text();
  }

  // Only the signed-in create call reached the Console.
  EXPECT_EQ(DevConsole::Get().Requests().size(), static_cast<size_t>(signedIn));
  if (testing::UnderWine()) return;
  // The proxy logs a tunnel once it has closed, which may be a moment after the call.
  const std::string tunnel = "CONNECT " + name + ":" + portOf(https) + " mario ";
  std::string log;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       log.find(tunnel) == std::string::npos && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    log = sys::ReadFile(sys::Getenv("TERVAN_AUTH_PROXY_LOG")).value_or("");
  }
  EXPECT_NE(log.find(tunnel), std::string::npos) << "no signed-in tunnel in the proxy's log:\n" << log;

  // What the Console client makes of a refusal: the Console cannot be reached, and why.
  api::Settings s;
  s.env = [proxy](const std::string& n) { return n == "HTTPS_PROXY" ? "http://mario:p%40sx@" + proxy : std::string(); };
  s.testTrustPEM = DevConsole::Get().Query("cert");
  auto c = api::Client::New(https, "1.2.3", s);
  ASSERT_TRUE(c) << c.error().text();
  auto created = c->Create(Context::Background(), api::Request{"Mario Rossi", "Rossi Srl", "0461 123456", "Non stampa",
                                                               api::Host{"pc", "Windows", "amd64", "1.2.3"}});
  ASSERT_FALSE(created);
  EXPECT_TRUE(created.error().text().starts_with("console non raggiungibile: ")) << created.error().text();
  EXPECT_TRUE(created.error().Is(ErrProxyAuth)) << created.error().text();
}

}  // namespace
}  // namespace tervan::sys::http
