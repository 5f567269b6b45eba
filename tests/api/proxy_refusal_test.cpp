// A proxy that refuses to sign us in is the proxy's refusal, never the Console's, on
// both back ends: a small proxy on loopback answers the tunnel's CONNECT with 401 or
// 407, with either kind of challenge or none, as proxies answer missing or wrong
// credentials (tinyproxy says 401 to wrong ones). The Console client then has no reply
// from the Console ("network", which the controller retries), never "unauthorized"
// (which ends the request). The Console's own 401 stays "unauthorized".
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "api/client.h"
#include "api/errors.h"
#include "devconsole.h"
#include "session/codes.h"
#include "support.h"
#include "sys/http/http.h"

namespace tervan::api {
namespace {

using testing::DevConsole;

Request form() { return Request{"Mario Rossi", "Rossi Srl", "0461 123456", "Non stampa", Host{"pc", "Windows", "amd64", "1.2.3"}}; }

// The Console's create call and a status poll (which may reuse a kept connection).
Error create(const Client& c) {
  auto r = c.Create(Context::Background(), form());
  return r ? Error() : r.error();
}
Error poll(const Client& c) {
  auto r = c.Get(Context::Background(), "s1", "tok-1");
  return r ? Error() : r.error();
}

// A proxy's reply that ends the connection after it, as proxies do when they refuse.
std::string refusal(const std::string& status, const std::string& challenge) {
  const std::string page = "<html>sign in first</html>";
  return "HTTP/1.1 " + status + "\r\n" + challenge + "Content-Type: text/html\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

const std::string kProxyChallenge = "Proxy-Authenticate: Basic realm=\"proxy\"\r\n";
const std::string kServerChallenge = "WWW-Authenticate: Basic realm=\"proxy\"\r\n";

Client through(const std::string& base, const std::string& proxy) {
  Settings s;
  s.env = [proxy](const std::string& n) { return n == "HTTPS_PROXY" || n == "HTTP_PROXY" ? proxy : std::string(); };
  s.testTrustPEM = DevConsole::Get().Query("cert");
  auto c = Client::New(base, "1.2.3", s);
  EXPECT_TRUE(c) << c.error().text();
  return *c;
}

TEST(ProxyRefusal, ARefusedTunnelIsTheProxysRefusalNeverTheConsoles) {
  struct Case {
    const char* what;
    std::string status, challenge;
    std::string credentials;  // in the proxy's URL
  } cases[] = {
      {"401 with a server's challenge, to wrong credentials", "401 Unauthorized", kServerChallenge, "mario:s3cret"},
      {"401 with a proxy's challenge", "401 Unauthorized", kProxyChallenge, "mario:s3cret"},
      {"401 with no challenge, to no credentials", "401 Unauthorized", "", ""},
      {"407 to wrong credentials", "407 Proxy Authentication Required", kProxyChallenge, "mario:s3cret"},
      {"407 to no credentials", "407 Proxy Authentication Required", kProxyChallenge, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    testing::LoopbackProxy proxy([&](const std::string&) { return refusal(tc.status, tc.challenge); });
    const std::string at = tc.credentials.empty() ? "" : tc.credentials + "@";
    // Never reached: the proxy answers before any tunnel is made.
    Client c = through("https://console.test", "http://" + at + "127.0.0.1:" + std::to_string(proxy.port()));
    for (auto call : {&create, &poll}) {
      Error err = call(c);
      ASSERT_TRUE(err);
      EXPECT_FALSE(err.Is(ErrUnauthorized)) << err.text();
      EXPECT_EQ(session::code(err), "network") << err.text();
      EXPECT_TRUE(err.text().starts_with("console non raggiungibile: ")) << err.text();
      EXPECT_EQ(err.text().find("s3cret"), std::string::npos) << err.text();
      // Wine's WinHTTP reads the proxy's answer to CONNECT but never looks at it: it
      // starts TLS on the refused tunnel, and that failure is all it reports.
      if (testing::UnderWine()) continue;
      EXPECT_TRUE(err.Is(sys::http::ErrProxyAuth)) << err.text();
      EXPECT_NE(err.text().find("the proxy refused sign-in"), std::string::npos) << err.text();
    }
    auto lines = proxy.lines();
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) EXPECT_EQ(line, "CONNECT console.test:443 HTTP/1.1");
  }
}

// Without a tunnel the proxy passes the server's replies on: its own 407 is its
// refusal, but a 401 cannot be told from the server's and is the caller's to judge.
// (The Console client never goes this way: plain http only to this machine, which is
// never proxied.)
TEST(ProxyRefusal, OnAPlainForwardOnlyThe407IsTheProxys) {
  struct Case {
    const char* what;
    std::string status, challenge;
    bool refused;
  } cases[] = {
      {"407", "407 Proxy Authentication Required", kProxyChallenge, true},
      {"401", "401 Unauthorized", kServerChallenge, false},
  };
  const std::string url = "http://console.test:8080/api/tervan/v1/sessions/s1";
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    testing::LoopbackProxy proxy([&](const std::string&) { return refusal(tc.status, tc.challenge); });
    sys::http::Options o;
    o.limits.overall = std::chrono::seconds(30);
    const std::string at = "http://mario:s3cret@127.0.0.1:" + std::to_string(proxy.port());
    o.env = [at](const std::string& n) { return n == "HTTP_PROXY" ? at : std::string(); };
    auto r = sys::http::Do(Context::Background(), sys::http::Request{"GET", url, {}, ""}, o);
    if (tc.refused) {
      ASSERT_FALSE(r) << "status " << r->status;
      EXPECT_TRUE(r.error().Is(sys::http::ErrProxyAuth)) << r.error().text();
      EXPECT_EQ(r.error().text().find("s3cret"), std::string::npos) << r.error().text();
    } else {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r->status, 401);
      EXPECT_EQ(r->Get("WWW-Authenticate"), "Basic realm=\"proxy\"");
    }
    auto lines = proxy.lines();
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) EXPECT_EQ(line, "GET " + url + " HTTP/1.1");
  }
}

TEST(ProxyRefusal, TheConsolesOwn401IsUnauthorized) {
  // Through a tunnel the proxy makes, and over plain http to a Console on this machine,
  // which is never proxied (the only plain http Console the client takes).
  struct Case {
    const char* what;
    std::string base;
    bool proxied;
  } cases[] = {
      {"https through a tunnel", DevConsole::Get().HTTPS(), true},
      {"plain http on loopback, past the proxy", DevConsole::Get().HTTP(), false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    if (tc.proxied && testing::UnderWine()) {
      // Wine's WinHTTP drops the test Console's certificate once it has refused it.
      std::printf("not under Wine (the test certificate cannot be pinned there): %s\n", tc.what);
      continue;
    }
    DevConsole::Get().Reset();
    DevConsole::Get().Fault({{"status", 401}, {"times", 0}});
    testing::LoopbackProxy proxy;
    // The certificate names this machine besides loopback, which is never proxied;
    // the proxy takes every name to loopback.
    std::string base = tc.base;
    if (tc.proxied) {
      const std::string name = testing::MachineName();
      ASSERT_TRUE(!name.empty() && name != "localhost") << "this machine has no name of its own";
      base.replace(base.find("127.0.0.1"), 9, name);
    }
    Client c = through(base, "http://127.0.0.1:" + std::to_string(proxy.port()));
    for (auto call : {&create, &poll}) {
      Error err = call(c);
      EXPECT_TRUE(err.Is(ErrUnauthorized)) << (err ? err.text() : "no error");
    }
    EXPECT_EQ(proxy.lines().size(), tc.proxied ? 2u : 0u);
    DevConsole::Get().Reset();
  }
}

}  // namespace
}  // namespace tervan::api
