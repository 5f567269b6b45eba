// The HTTP layer's own decisions: proxy choice, addresses, body cap, redirect
// refusal and bad input. Run the same on the libcurl and the WinHTTP back end.
#include "sys/http/http.h"

#include <gtest/gtest.h>

#include <map>

#include "api/devconsole.h"
#include "api/support.h"

namespace tervan::sys::http {
namespace {

using testing::DevConsole;

Getenv env(std::map<std::string, std::string> vars) {
  return [vars](const std::string& name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
}

TEST(Proxy, ChoiceFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string url;
    std::string want;  // the proxy, "" for direct, or "error: " and the error's text
  } cases[] = {
      {{}, "https://example.com", ""},
      {{{"https_proxy", "http://p:3128"}}, "https://example.com", "http://p:3128"},
      {{{"HTTPS_PROXY", "p:3128"}}, "https://example.com", "http://p:3128"},
      {{{"https_proxy", "http://lower:1"}, {"HTTPS_PROXY", "http://upper:2"}}, "https://example.com", "http://lower:1"},
      {{{"https_proxy", " "}, {"HTTPS_PROXY", "http://upper:2"}}, "https://example.com", "http://upper:2"},
      {{{"http_proxy", "http://p:1"}}, "https://example.com", ""},
      {{{"https_proxy", "http://p:1"}}, "http://example.com", ""},
      {{{"http_proxy", "http://p:1"}}, "http://example.com", "http://p:1"},
      {{{"HTTP_PROXY", "http://p:1"}}, "http://example.com:8080/x", "http://p:1"},
      {{{"https_proxy", "http://p"}}, "https://example.com", "http://p:80"},
      {{{"https_proxy", "http://user:pw@p:3128"}}, "https://example.com", "http://user:pw@p:3128"},
      // loopback is never proxied
      {{{"https_proxy", "http://p:1"}, {"http_proxy", "http://p:1"}}, "https://localhost:8443", ""},
      {{{"http_proxy", "http://p:1"}}, "http://LOCALHOST", ""},
      {{{"http_proxy", "http://p:1"}}, "http://127.3.2.1:9", ""},
      {{{"http_proxy", "http://p:1"}}, "http://[::1]:9", ""},
      // no_proxy
      {{{"https_proxy", "http://p:1"}, {"no_proxy", "*"}}, "https://example.com", ""},
      {{{"https_proxy", "http://p:1"}, {"no_proxy", "example.com"}}, "https://example.com", ""},
      {{{"https_proxy", "http://p:1"}, {"no_proxy", "example.com"}}, "https://a.b.Example.com", ""},
      {{{"https_proxy", "http://p:1"}, {"no_proxy", "example.com"}}, "https://notexample.com", "http://p:1"},
      {{{"https_proxy", "http://p:1"}, {"no_proxy", ".example.com"}}, "https://a.example.com", ""},
      {{{"https_proxy", "http://p:1"}, {"no_proxy", ".example.com"}}, "https://example.com", "http://p:1"},
      {{{"https_proxy", "http://p:1"}, {"no_proxy", "*.example.com"}}, "https://a.example.com", ""},
      {{{"https_proxy", "http://p:1"}, {"no_proxy", " other.org , example.com "}}, "https://example.com", ""},
      {{{"https_proxy", "http://p:1"}, {"no_proxy", "example.com:8443"}}, "https://example.com:8443", ""},
      {{{"https_proxy", "http://p:1"}, {"no_proxy", "example.com:8443"}}, "https://example.com", "http://p:1"},
      {{{"https_proxy", "http://p:1"}, {"no_proxy", "example.com:443"}}, "https://example.com", ""},
      {{{"https_proxy", "http://p:1"}, {"no_proxy", "10.0.0.0/8"}}, "https://10.1.2.3", ""},
      {{{"https_proxy", "http://p:1"}, {"no_proxy", "10.0.0.0/8"}}, "https://11.0.0.1", "http://p:1"},
      {{{"https_proxy", "http://p:1"}, {"no_proxy", "192.168.1.5"}}, "https://192.168.1.5", ""},
      {{{"https_proxy", "http://p:1"}, {"no_proxy", "fd00::/8"}}, "https://[fd12::1]", ""},
      {{{"https_proxy", "http://p:1"}, {"NO_PROXY", "example.com"}}, "https://example.com", ""},
      {{{"https_proxy", "http://p:1"}, {"no_proxy", "other.org"}, {"NO_PROXY", "example.com"}}, "https://example.com", "http://p:1"},
      // values that cannot be used are errors, and never quote a password
      {{{"https_proxy", "ftp://p:21"}}, "https://example.com", "error: proxy scheme \"ftp\" in https_proxy not supported"},
      {{{"http_proxy", "socks4://user:secret@p:1080"}}, "http://example.com", "error: proxy scheme \"socks4\" in http_proxy not supported"},
      {{{"HTTPS_PROXY", "http://user:secret@:3128"}}, "https://example.com", "error: invalid proxy address in HTTPS_PROXY"},
  };
  for (const auto& tc : cases) {
    auto u = ParseURL(tc.url);
    ASSERT_TRUE(u) << tc.url;
    auto p = ProxyFor(*u, env(tc.vars));
    std::string got = p ? *p : "error: " + p.error().text();
    std::string vars;
    for (const auto& [k, v] : tc.vars) vars += k + "=" + v + " ";
    EXPECT_EQ(got, tc.want) << vars << "-> " << tc.url;
  }
}

// Internet Options' fixed proxy: one for every scheme or one per scheme, and a bypass
// list of wildcard patterns, "<local>" for plain intranet names, optional scheme and port.
TEST(Proxy, SystemSettingsFixedProxyAndBypassList) {
  struct Case {
    std::string proxy, bypass, url;
    std::string want;  // the proxy, "" for direct, or "error: " and the error's text
  } cases[] = {
      {"proxy.intra:3128", "", "https://console.quillo.it", "http://proxy.intra:3128"},
      {"proxy.intra", "", "https://console.quillo.it", "http://proxy.intra:80"},
      {"http://proxy.intra:3128", "", "http://console.quillo.it", "http://proxy.intra:3128"},
      {"http=web:80;https=secure:8080", "", "https://console.quillo.it", "http://secure:8080"},
      {"http=web:80;https=secure:8080", "", "http://console.quillo.it", "http://web:80"},
      {"HTTPS=secure:8080 ftp=f:21", "", "https://console.quillo.it", "http://secure:8080"},
      {"http=web:80", "", "https://console.quillo.it", ""},
      {"socks=s:1080", "", "https://console.quillo.it", ""},
      {"", "", "https://console.quillo.it", ""},
      // bypass
      {"p:3128", "<local>", "https://intranet", ""},
      {"p:3128", "<local>", "https://console.quillo.it", "http://p:3128"},
      {"p:3128", "<local>", "https://10.1.2.3", "http://p:3128"},
      {"p:3128", "*.quillo.it", "https://console.quillo.it", ""},
      {"p:3128", "*.quillo.it", "https://quillo.it", "http://p:3128"},
      {"p:3128", "CONSOLE.Quillo.IT", "https://console.quillo.it", ""},
      {"p:3128", "10.*", "https://10.1.2.3", ""},
      {"p:3128", "10.*", "https://110.1.2.3", "http://p:3128"},
      {"p:3128", "other.it; console.quillo.it , third.it", "https://console.quillo.it", ""},
      {"p:3128", "console.quillo.it:8443", "https://console.quillo.it:8443", ""},
      {"p:3128", "console.quillo.it:8443", "https://console.quillo.it", "http://p:3128"},
      {"p:3128", "https://console.quillo.it", "https://console.quillo.it", ""},
      {"p:3128", "https://console.quillo.it", "http://console.quillo.it", "http://p:3128"},
      {"p:3128", "console.*.it", "https://console.quillo.it", ""},
      // only a plain http proxy, and never credentials in the settings
      {"https://p:443", "", "https://console.quillo.it", "error: invalid proxy address in the system's proxy settings"},
      {"user:pw@p:3128", "", "https://console.quillo.it", "error: invalid proxy address in the system's proxy settings"},
  };
  for (const auto& tc : cases) {
    auto u = ParseURL(tc.url);
    ASSERT_TRUE(u) << tc.url;
    auto p = FixedProxyFor(*u, tc.proxy, tc.bypass);
    std::string got = !p ? "error: " + p.error().text() : *p ? (*p)->String() : "";
    EXPECT_EQ(got, tc.want) << tc.proxy << " bypass " << tc.bypass << " -> " << tc.url;
  }
}

TEST(URLs, PercentDecodingOfUserInformation) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"p%40ss", "p@ss"}, {"mario", "mario"}, {"a%3Ab%3ab", "a:b:b"}, {"%C3%A8", "\xC3\xA8"},
      {"100%", "100%"},   {"%4", "%4"},       {"%zz1", "%zz1"},      {"%2525", "%25"},
  };
  for (const auto& tc : cases) EXPECT_EQ(PercentDecode(tc.in), tc.want) << tc.in;
}

TEST(URLs, ResolvingAgainstABase) {
  auto base = ParseURL("http://h:8080/a/b/c?q=1");
  ASSERT_TRUE(base);
  struct Case {
    std::string ref, want;
  } cases[] = {
      {"d", "http://h:8080/a/b/d"},
      {"../d?x", "http://h:8080/a/d?x"},
      {"/x/./y/../z", "http://h:8080/x/z"},
      {"?r=2", "http://h:8080/a/b/c?r=2"},
      {"//other:1/p", "http://other:1/p"},
      {"HTTPS://Other/p", "https://Other/p"},
      {"", "http://h:8080/a/b/c?q=1"},
  };
  for (const auto& tc : cases) {
    auto r = ResolveURL(*base, tc.ref);
    EXPECT_EQ(r ? r->String() : r.error().text(), tc.want) << tc.ref;
  }
  for (const char* bad : {"http://h:99999/", "http://h:8a/", "http://[::1/", "http://a b/", "1http://h/", "http://h/\x01"})
    EXPECT_FALSE(ParseURL(bad)) << bad;
}

class Exchange : public ::testing::Test {
 protected:
  void SetUp() override { DevConsole::Get().Reset(); }
  static Options options() {
    Options o;
    o.env = env({});
    o.limits.overall = std::chrono::seconds(60);
    return o;
  }
  std::string url(const std::string& path) { return DevConsole::Get().HTTP() + path; }
};

TEST_F(Exchange, TheBodyStopsAtTheCapAndTheHooksSeeNothingMore) {
  DevConsole::Get().Fault({{"status", 200}, {"pad_to", 1 << 20}});
  Options o = options();
  o.maxBody = 1000;
  std::string body;
  o.onBody = [&](std::string_view chunk) {
    body.append(chunk);
    return Error();
  };
  auto r = Do(Context::Background(), Request{"GET", url("/api/x"), {}, ""}, o);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->overCap);
  EXPECT_FALSE(r->bodyErr) << r->bodyErr.text();
  EXPECT_EQ(r->received, 1000);
  EXPECT_EQ(body.size(), 1000u);
}

TEST_F(Exchange, ABodyThatTricklesIsCutAtTheOverallLimit) {
  DevConsole::Get().Fault({{"status", 200}, {"pad_to", 600}, {"trickle_ms", 1000}});
  Options o = options();
  o.limits = {std::chrono::seconds(5), std::chrono::seconds(5), std::chrono::seconds(5), std::chrono::milliseconds(1500)};
  std::string body;
  o.onBody = [&](std::string_view chunk) {
    body.append(chunk);
    return Error();
  };
  auto r = Do(Context::Background(), Request{"GET", url("/api/x"), {}, ""}, o);
  DevConsole::Get().Reset();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->bodyErr.Is(ErrTimeout)) << r->bodyErr.text();
  EXPECT_NE(r->bodyErr.text().find("overall time limit"), std::string::npos) << r->bodyErr.text();
  EXPECT_LT(r->received, 600);
  EXPECT_EQ(body.size(), static_cast<size_t>(r->received));
}

TEST_F(Exchange, AHookErrorEndsTheBodyAndIsReturned) {
  const Error stop = Error::New("disk full");
  struct Case {
    const char* what;
    bool failHead;
  } cases[] = {{"head", true}, {"body", false}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    DevConsole::Get().Fault({{"status", 200}, {"pad_to", 300000}});
    Options o = options();
    int pieces = 0;
    o.onHead = [&](const Response& head) { return tc.failHead && head.status == 200 ? stop : Error(); };
    o.onBody = [&](std::string_view) {
      pieces++;
      return stop;
    };
    auto r = Do(Context::Background(), Request{"GET", url("/api/x"), {}, ""}, o);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->bodyErr.Is(stop));
    EXPECT_EQ(pieces, tc.failHead ? 0 : 1);
    EXPECT_EQ(r->received, 0);
  }
}

TEST_F(Exchange, RedirectPolicyIsAskedWithTheCountAndMayRefuse) {
  const Error refused = Error::New("redirect non consentito");
  DevConsole::Get().Fault({{"location", "/api/next"}, {"times", 0}});
  Options o = options();
  std::vector<std::pair<std::string, int>> asked;
  o.redirect = [&](const URL& target, int requests) -> Result<RedirectAction> {
    asked.emplace_back(target.String(), requests);
    if (requests > 2) return Fail(refused);
    return RedirectAction::Follow;
  };
  auto r = Do(Context::Background(), Request{"GET", url("/api/first#frag"), {}, ""}, o);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(refused)) << r.error().text();
  const std::string next = url("/api/next");
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, int>>{{next, 1}, {next, 2}, {next, 3}}));
}

TEST_F(Exchange, BadRequestsAreRefusedBeforeAnythingIsSent) {
  struct Case {
    Request req;
    int64_t cap;
  } cases[] = {
      {{"GET", "ftp://127.0.0.1/x", {}, ""}, 10},
      {{"GET", "http:///x", {}, ""}, 10},
      {{"GET", "not a url", {}, ""}, 10},
      {{"GET X", url("/api/x"), {}, ""}, 10},
      {{"GET", url("/api/x"), {{"X-A", "1\r\nX-Injected: 2"}}, ""}, 10},
      {{"GET", url("/api/x"), {{"Bad Name", "1"}}, ""}, 10},
      {{"GET", url("/api/x"), {}, ""}, 0},
  };
  for (const auto& tc : cases) {
    Options o = options();
    o.maxBody = tc.cap;
    auto r = Do(Context::Background(), tc.req, o);
    EXPECT_FALSE(r) << tc.req.method << " " << tc.req.url;
  }
  EXPECT_EQ(DevConsole::Get().Requests().size(), 0u);
}

TEST_F(Exchange, ACallGoesThroughTheProxyFromTheEnvironment) {
  testing::LoopbackProxy proxy;
  const std::string console = DevConsole::Get().HTTP();
  const std::string named = "http://console.test:" + console.substr(console.rfind(':') + 1) + "/api/tervan/v1/sessions";
  Options o = options();
  o.env = env({{"http_proxy", "127.0.0.1:" + std::to_string(proxy.port())}});
  std::string body;
  o.onBody = [&](std::string_view chunk) {
    body.append(chunk);
    return Error();
  };
  auto r = Do(Context::Background(),
              Request{"POST", named, {{"Content-Type", "application/json"}}, R"({"name":"a","contact":"b","problem":"c"})"}, o);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 201) << body;
  EXPECT_NE(body.find("session_id"), std::string::npos) << body;
  EXPECT_EQ(proxy.lines(), std::vector<std::string>{"POST " + named + " HTTP/1.1"});
}

}  // namespace
}  // namespace tervan::sys::http
