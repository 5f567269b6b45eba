// The Console client against the development Console over real loopback sockets.
#include "api/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "api/errors.h"
#include "devconsole.h"
#include "support.h"

namespace tervan::api {
namespace {

using nlohmann::json;
using testing::DevConsole;

// Distinctive enough that finding it in an error text means a leak, not a coincidence.
const std::string kToken = "tok-SECRET-7f3a";
const std::string kID = "s1";

DevConsole& dc() { return DevConsole::Get(); }

// Tests never pick up the machine's proxy variables.
Settings direct() {
  Settings s;
  // Answers every variable name with an empty string, whatever the machine has set.
  s.env = [](const std::string&) { return std::string(); };
  return s;
}

Client client(const std::string& base, Settings s = direct()) {
  // The version given here comes back in the header test as the User-Agent "quillo-tervan/1.2.3",
  // so the two change together.
  auto c = Client::New(base, "1.2.3", std::move(s));
  EXPECT_TRUE(c) << base << ": " << c.error().text();
  return *c;
}

// The wire test spells these values out again in the exact JSON it expects from a create.
Request form() { return Request{"Mario Rossi", "Rossi Srl", "0461 123456", "Non stampa", Host{"pc-1", "Windows 11", "amd64", "1.2.3"}}; }

enum class Call { Create, Get, Send };

// Reduces the three calls to a single Error, empty on success, so that tables can mix them. Get
// and Send use the fixed id and token, and the values a successful Create or Get returns are
// dropped; tests that need them call the client directly.
Error run(const Client& c, Call call, const Context& ctx = Context::Background()) {
  switch (call) {
    case Call::Create: {
      auto r = c.Create(ctx, form());
      return r ? Error() : r.error();
    }
    case Call::Get: {
      auto r = c.Get(ctx, kID, kToken);
      return r ? Error() : r.error();
    }
    case Call::Send:
      return c.Send(ctx, kID, kToken, Report{"stopped", "", "local_expiry"});
  }
  return {};
}

const char* name(Call c) { return c == Call::Create ? "create" : c == Call::Get ? "status" : "report"; }

class ConsoleTest : public ::testing::Test {
 protected:
  // Runs before each test of the fixture. The session is planted after the reset, with the id and
  // token that run() uses; a test that resets again and still needs that session has to plant it
  // again.
  void SetUp() override {
    dc().Reset();
    dc().Control("create", {{"session_id", kID}, {"token", kToken}});
  }
  std::string api(const std::string& path) { return dc().HTTP() + "/api/tervan/v1" + path; }
};

// ---- Every reply rule ----

struct ReplyCase {
  // Shown in the trace of a failing row, together with the call's name.
  const char* what;
  Call call;
  // Passed unchanged to the development Console, which applies it to the request that follows.
  json fault;
  std::string want;  // empty: success
  // The error kind the result must match besides its text; null, as in the success rows, skips
  // that check.
  const Error* is = nullptr;
};

TEST_F(ConsoleTest, EveryReplyBecomesItsResultOrExactError) {
  const std::string pending = R"({"status":"pending"})";
  const std::vector<ReplyCase> cases = {
      {"401", Call::Get, {{"status", 401}}, "unauthorized", &ErrUnauthorized},
      {"429 naming the open request", Call::Create, {{"status", 429}, {"body", R"({"error":"already_open"})"}}, "already_open", &ErrRequestAlreadyOpen},
      {"429 other error", Call::Create, {{"status", 429}, {"body", R"({"error":"slow_down"})"}}, "rate_limited", &ErrRateLimited},
      {"429 without a body", Call::Create, {{"status", 429}}, "rate_limited", &ErrRateLimited},
      {"429 with HTML", Call::Create, {{"status", 429}, {"body", "<html>already_open</html>"}, {"content_type", "text/html"}}, "rate_limited", &ErrRateLimited},
      {"503", Call::Create, {{"status", 503}}, "queue_full", &ErrQueueFull},
      {"500", Call::Get, {{"status", 500}, {"body", pending}}, "server_error: http 500", &ErrServerError},
      {"404 to a report", Call::Send, {{"status", 404}}, "server_error: http 404", &ErrServerError},
      {"redirect without Location", Call::Get, {{"status", 302}}, "server_error: http 302", &ErrServerError},
      {"204 to a status", Call::Get, {{"status", 204}}, "server_error: risposta vuota", &ErrServerError},
      {"blank status", Call::Get, {{"status", 200}, {"body", " \r\n\t "}}, "server_error: risposta vuota", &ErrServerError},
      {"blank create", Call::Create, {{"status", 201}, {"body", " "}}, "server_error: risposta vuota", &ErrServerError},
      {"204 to a report", Call::Send, {{"status", 204}}, ""},
      {"blank report reply", Call::Send, {{"status", 200}, {"body", "  "}}, ""},
      {"report reply is not read", Call::Send, {{"status", 202}, {"body", "{not json"}}, ""},
      {"not JSON", Call::Get, {{"status", 200}, {"body", "{\"status\":"}}, "server_error: json non valido", &ErrServerError},
      {"not an object", Call::Get, {{"status", 200}, {"body", "[1,2]"}}, "server_error: json non valido", &ErrServerError},
      {"wrong type", Call::Get, {{"status", 200}, {"body", R"({"status":5})"}}, "server_error: json non valido", &ErrServerError},
      {"expires_at not a date", Call::Get, {{"status", 200}, {"body", R"({"status":"active","expires_at":"domani"})"}}, "server_error: json non valido", &ErrServerError},
      {"65,536 bytes are read", Call::Get, {{"status", 200}, {"body", pending}, {"pad_to", 65536}}, ""},
      {"65,537 bytes are too many", Call::Get, {{"status", 200}, {"body", pending}, {"pad_to", 65537}}, "server_error: risposta troppo grande", &ErrServerError},
      {"the cap holds whatever the status", Call::Get, {{"status", 401}, {"pad_to", 65537}}, "server_error: risposta troppo grande", &ErrServerError},
      {"a big body far over the cap", Call::Get, {{"status", 200}, {"pad_to", 8 << 20}}, "server_error: risposta troppo grande", &ErrServerError},
      {"create without token", Call::Create, {{"status", 201}, {"body", R"({"session_id":"a1","code":"X"})"}}, "server_error: risposta incompleta", &ErrServerError},
      {"create without id", Call::Create, {{"status", 201}, {"body", R"({"token":"t"})"}}, "server_error: risposta incompleta", &ErrServerError},
      {"create with / in the id", Call::Create, {{"status", 201}, {"body", R"({"session_id":"a/b","token":"t"})"}}, "server_error: risposta incompleta", &ErrServerError},
      {"create with % in the id", Call::Create, {{"status", 201}, {"body", R"({"session_id":"a%2F","token":"t"})"}}, "server_error: risposta incompleta", &ErrServerError},
      {"create with ? in the id", Call::Create, {{"status", 201}, {"body", R"({"session_id":"a?","token":"t"})"}}, "server_error: risposta incompleta", &ErrServerError},
      {"create with # in the id", Call::Create, {{"status", 201}, {"body", R"({"session_id":"a#","token":"t"})"}}, "server_error: risposta incompleta", &ErrServerError},
      {"create with an empty code", Call::Create, {{"status", 200}, {"body", R"({"session_id":"a1","token":"t","code":""})"}}, ""},
      {"poll_every as text", Call::Create, {{"status", 201}, {"body", R"({"session_id":"a1","token":"t","poll_every":"2"})"}}, "server_error: json non valido", &ErrServerError},
  };
  Client c = client(dc().HTTP());
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(name(tc.call)) + ": " + tc.what);
    dc().Reset();
    dc().Fault(tc.fault);
    Error err = run(c, tc.call);
    EXPECT_EQ(err.text(), tc.want);
    if (tc.is) {
      EXPECT_TRUE(err.Is(*tc.is));
    }
    EXPECT_EQ(err.text().find(kToken), std::string::npos);
  }
}

TEST_F(ConsoleTest, ValidationRepliesMergeErrorsAndFields) {
  struct Case {
    const char* what;
    std::string body;
    // Field name to messages. Names listed under "fields" are added with no messages, and one
    // already present under "errors" keeps its own: "name" appears in both in the first row and
    // still has two. Parts of the wrong type are skipped one by one, so [1,"y"] leaves only "y",
    // and an unreadable body gives an empty map but is still a validation error.
    std::map<std::string, std::vector<std::string>> want;
  } cases[] = {
      {"errors and fields", R"({"errors":{"name":["troppo corto","non valido"]},"fields":["name","contact"]})",
       {{"name", {"troppo corto", "non valido"}}, {"contact", {}}}},
      {"fields only", R"({"fields":["problem"]})", {{"problem", {}}}},
      {"not JSON", "<html>422</html>", {}},
      {"parts of the wrong type", R"({"errors":{"name":"x","company":[1,"y"]},"fields":"contact"})", {{"name", {}}, {"company", {"y"}}}},
  };
  Client c = client(dc().HTTP());
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    dc().Fault({{"status", 422}, {"body", tc.body}});
    auto r = c.Create(Context::Background(), form());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "validation");
    EXPECT_TRUE(r.error().Is(ErrValidation));
    auto* v = r.error().As<ValidationError>();
    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Fields, tc.want);
  }
}

// ---- A whole request, and what goes on the wire ----

json header(const json& request, const std::string& name) {
  // Looks the name up with its exact case and returns the first match. An absent header gives a
  // JSON null, which lets the caller state "must not be there" as an ordinary comparison.
  for (const auto& h : request["headers"])
    if (h[0].get<std::string>() == name) return h[1];
  return nullptr;
}

TEST_F(ConsoleTest, RequestCarriesItsHeadersAndTheTokenOnlyInItsHeader) {
  // Drops the session planted by SetUp, since this test uses the id and token that its own Create
  // returns.
  dc().Reset();
  Client c = client(dc().HTTP());
  auto created = c.Create(Context::Background(), form());
  ASSERT_TRUE(created) << created.error().text();
  EXPECT_EQ(created->PollEvery, std::chrono::seconds(1));
  auto st = c.Get(Context::Background(), created->SessionID, created->Token);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(st->State, "pending");
  // Connection details are absent while the request is pending; they are expected only once the
  // session has been started below.
  EXPECT_FALSE(st->Start);

  // Plays the technician's side: after this the same Get must report an active session along with
  // the relay and password given here.
  dc().Control("start", {{"id", created->SessionID}, {"relay", "relay.quillo.it"}, {"key", "K3y="}, {"password", "Pw-12345"}});
  st = c.Get(Context::Background(), created->SessionID, created->Token);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(st->State, "active");
  EXPECT_EQ(st->Technician, "Marco Bianchi");
  EXPECT_TRUE(st->ExpiresAt);
  ASSERT_TRUE(st->Start);
  EXPECT_EQ(st->Start->Relay, "relay.quillo.it");
  EXPECT_EQ(st->Start->Password, "Pw-12345");
  // Longer than the client sends: of these 300 characters the report must carry the first 250, as
  // the body check below expects.
  std::string detail(300, 'd');
  ASSERT_FALSE(c.Send(Context::Background(), created->SessionID, created->Token, Report{"started", "123456789", detail}));

  json reqs = dc().Requests();
  // One create, two status calls and one report, in that order. Fatal, because the checks below
  // index into the list.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0]["target"], "/api/tervan/v1/sessions");
  // Compared as text rather than as parsed JSON, so the order of the keys and the absence of
  // spaces are pinned too.
  EXPECT_EQ(reqs[0]["body"],
            R"({"name":"Mario Rossi","company":"Rossi Srl","contact":"0461 123456","problem":"Non stampa",)"
            R"("host":{"hostname":"pc-1","os":"Windows 11","arch":"amd64","app_version":"1.2.3"}})");
  EXPECT_EQ(reqs[3]["target"], "/api/tervan/v1/sessions/" + created->SessionID + "/report");
  EXPECT_EQ(reqs[3]["body"], R"({"status":"started","rustdesk_id":"123456789","detail":")" + detail.substr(0, 250) + "\"}");
  for (size_t i = 0; i < reqs.size(); i++) {
    SCOPED_TRACE(reqs[i]["method"].get<std::string>() + " " + reqs[i]["target"].get<std::string>());
    bool body = reqs[i]["method"] == "POST";
    // The create comes first, before any token exists; the three later requests must carry it.
    bool token = i > 0;
    EXPECT_EQ(header(reqs[i], "Accept"), "application/json");
    EXPECT_EQ(header(reqs[i], "User-Agent"), "quillo-tervan/1.2.3");
    EXPECT_EQ(header(reqs[i], "Content-Type"), body ? json("application/json") : json(nullptr));
    EXPECT_EQ(header(reqs[i], "X-Tervan-Token"), token ? json(created->Token) : json(nullptr));
    int seen = 0;
    // Searches inside every header value, so a token embedded in some other header raises the
    // count above one.
    for (const auto& h : reqs[i]["headers"]) seen += h[1].get<std::string>().find(created->Token) != std::string::npos;
    EXPECT_EQ(seen, token ? 1 : 0) << "the token travels in its header alone";
    EXPECT_EQ(reqs[i]["target"].get<std::string>().find(created->Token), std::string::npos);
  }
}

TEST_F(ConsoleTest, PathsJoinUnderTheBasePathAndTheIdIsOneSegment) {
  // Keeps the colon: an address ending in ":8080" gives ":8080", ready to append to a host.
  const std::string port = dc().HTTP().substr(dc().HTTP().rfind(':'));
  // Holds characters that have a meaning in a URL. The slash, percent sign, question mark,
  // semicolon, comma and space must be escaped, so "a/b" travels as "a%2Fb" and stays one path
  // segment; the characters from the dollar sign to the tilde go through as they are. Create
  // refuses an id like this in a reply, so it is planted and then handed straight to Get and Send.
  const std::string odd = "a/b%c?d;e,f g$&+:=@~";
  dc().Control("create", {{"session_id", odd}, {"token", kToken}});
  struct Case {
    // The first row has outer spaces, an upper-case scheme and a double trailing slash, none of
    // which may reach the request path; the second checks that a base path is kept in front of the
    // API path.
    std::string base;
    Call call;
    std::string id;
    std::string target;
  } cases[] = {
      {"  HTTP://127.0.0.1" + port + "//  ", Call::Create, kID, "/api/tervan/v1/sessions"},
      {"http://127.0.0.1" + port + "/desk/", Call::Create, kID, "/desk/api/tervan/v1/sessions"},
      {"http://127.0.0.1" + port, Call::Get, odd, "/api/tervan/v1/sessions/a%2Fb%25c%3Fd%3Be%2Cf%20g$&+:=@~"},
      {"http://127.0.0.1" + port, Call::Send, odd, "/api/tervan/v1/sessions/a%2Fb%25c%3Fd%3Be%2Cf%20g$&+:=@~/report"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.base + " " + name(tc.call));
    Client c = client(tc.base);
    // The log is not cleared between rows, as a reset would also remove the planted session; the
    // row's own request is found by counting from here.
    size_t before = dc().Requests().size();
    Error err;
    if (tc.call == Call::Create) err = run(c, tc.call);
    if (tc.call == Call::Get) {
      auto r = c.Get(Context::Background(), tc.id, kToken);
      if (!r) err = r.error();
    }
    if (tc.call == Call::Send) err = c.Send(Context::Background(), tc.id, kToken, Report{"stopped", "", ""});
    EXPECT_FALSE(err) << err.text();
    json reqs = dc().Requests();
    // Exactly one more request, which also makes the last entry the one this row sent.
    ASSERT_EQ(reqs.size(), before + 1);
    EXPECT_EQ(reqs.back()["target"], tc.target);
  }
}

// ---- Redirects ----

TEST_F(ConsoleTest, RedirectsAreFollowedOnlyToTheSameHostAndSchemeAndAtMostTwice) {
  const std::string http = dc().HTTP(), https = dc().HTTPS();
  // Without the colon, unlike in the path test, because the addresses below write it themselves.
  const std::string port = http.substr(http.rfind(':') + 1);
  const std::string status = "/api/tervan/v1/sessions/" + kID;
  struct Case {
    const char* what;
    std::string base;
    Call call;
    // A fault with a location answers with 302 unless a status is given, and applies once unless
    // "times" says more; after that the Console replies normally.
    json fault;
    std::string want;
    // Requests that reached the Console, the first included. With "times" 2, two redirects and the
    // real reply make 3. With "times" 3 the third request is redirected as well, that redirect is
    // not followed, and the count stays at 3 with its 302 as the error. A refused target leaves 1.
    size_t requests;
  } cases[] = {
      {"relative, same host", http, Call::Get, {{"location", status}}, "", 2},
      {"two in a row", http, Call::Get, {{"location", http + status}, {"times", 2}}, "", 3},
      {"a third is not followed", http, Call::Get, {{"location", http + status}, {"times", 3}}, "server_error: http 302", 3},
      {"307 keeps the POST and its body", http, Call::Create, {{"status", 307}, {"location", http + "/api/tervan/v1/sessions"}}, "", 2},
      {"host differs only in case", "http://LocalHost:" + port, Call::Get, {{"location", "http://LOCALHOST:" + port + status}}, "", 2},
      {"another host", http, Call::Get, {{"location", "http://localhost:" + port + status}}, "server_error: http 302", 1},
      {"another port", http, Call::Get, {{"status", 301}, {"location", "http://127.0.0.1:" + https.substr(https.rfind(':') + 1) + status}}, "server_error: http 301", 1},
      {"another scheme", http, Call::Get, {{"status", 308}, {"location", "https://127.0.0.1:" + port + status}}, "server_error: http 308", 1},
      {"not a web address", http, Call::Get, {{"location", "ftp://127.0.0.1:" + port + status}}, "server_error: http 302", 1},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    dc().Reset();
    // The reset removed the session that a followed redirect has to find.
    dc().Control("create", {{"session_id", kID}, {"token", kToken}});
    dc().Fault(tc.fault);
    Error err = run(client(tc.base), tc.call);
    EXPECT_EQ(err.text(), tc.want);
    EXPECT_EQ(dc().Requests().size(), tc.requests);
  }
}

TEST_F(ConsoleTest, ATechniciansNameInLatin1IsReadWithReplacementCharacters) {
  // In Latin-1 the accented letters are the single bytes E9 and F1, which are not valid UTF-8
  // where they stand. Each becomes one U+FFFD and the characters after them survive, so a badly
  // encoded name does not make the whole status unusable.
  dc().Fault({{"status", 200}, {"latin1", true}, {"body", "{\"status\":\"active\",\"technician\":\"José Peña\"}"}});
  auto s = client(dc().HTTP()).Get(Context::Background(), kID, kToken);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->State, "active");
  EXPECT_EQ(s->Technician, "Jos\uFFFD Pe\uFFFDa");
}

// A Console that sends its reply one byte a second is cut at the overall limit (the
// product's is 20 s; here 1.5 s), as an unusable reply.
TEST_F(ConsoleTest, ATricklingReplyIsCutAtTheOverallLimit) {
  Settings s = direct();
  s.limits.overall = std::chrono::milliseconds(1500);
  // 600 bytes at one a second would take ten minutes. Bytes keep arriving, so a limit on silence
  // alone would never trip; the overall limit has to.
  dc().Fault({{"status", 200}, {"body", R"({"status":"pending"})"}, {"pad_to", 600}, {"trickle_ms", 1000}});
  auto started = std::chrono::steady_clock::now();
  Error err = run(client(dc().HTTP(), s), Call::Get);
  auto took = std::chrono::steady_clock::now() - started;
  // Ends the slow reply before the checks, so that it does not run on into later tests.
  dc().Reset();
  EXPECT_TRUE(err.Is(ErrServerError)) << err.text();
  EXPECT_NE(err.text().find("overall time limit"), std::string::npos) << err.text();
  // Far above the 1.5 s limit to allow for a slow machine, yet far below the full length of the
  // reply.
  EXPECT_LT(took, std::chrono::seconds(30)) << "the whole reply would take 10 minutes";
}

// ---- No reply ----

TEST_F(ConsoleTest, HeadersLaterThanTheirLimitFailAsNetwork) {
  Settings s = direct();
  // The Console holds its reply for 60 s, 200 times this limit, so the call can only end by timing
  // out.
  s.limits.headers = std::chrono::milliseconds(300);
  dc().Fault({{"delay_ms", 60000}});
  Error err = run(client(dc().HTTP(), s), Call::Get);
  dc().Reset();  // lets the held request go
  EXPECT_TRUE(err.text().starts_with("console non raggiungibile: ")) << err.text();
  // The text has the general "unreachable" prefix, while the timeout stays recognisable as the
  // cause underneath.
  EXPECT_TRUE(err.Is(sys::http::ErrTimeout)) << err.text();
  for (const Error* e : {&ErrServerError, &ErrUnauthorized, &ErrRateLimited, &ErrQueueFull})
    EXPECT_FALSE(err.Is(*e)) << "not an outcome error, so it classifies as network";
  EXPECT_EQ(err.text().find(kToken), std::string::npos);
}

TEST_F(ConsoleTest, CancellingReturnsWhileTheConsoleStillHoldsTheRequest) {
  // Held for ten minutes, so within the test's time only the cancellation can end the call.
  dc().Fault({{"delay_ms", 600000}});
  CancelableContext ctx(Context::Background());
  // Waits until the Console reports a held request, so that the cancellation hits a call already
  // under way and not one yet to be sent. The wait is at most 3000 rounds of 20 ms, about a
  // minute.
  std::thread canceller([&] {
    // Bounded, so that a request that never arrives fails the test instead of hanging it.
    for (int i = 0; i < 3000 && json::parse(dc().Query("held"), nullptr, false).value("held", 0) == 0; ++i)
      testing::SleepMs(20);
    ctx.Cancel();
  });
  Error err = run(client(dc().HTTP()), Call::Get, ctx);
  // The thread refers to ctx and must have finished before ctx goes; destroying a thread that was
  // never joined would also end the program.
  canceller.join();
  // Has to be asked before the reset below, which releases the held request.
  EXPECT_EQ(json::parse(dc().Query("held"), nullptr, false).value("held", 0), 1)
      << "the call returned before the Console answered";
  dc().Reset();
  EXPECT_TRUE(err.Is(ErrCanceled)) << err.text();
  EXPECT_TRUE(err.text().starts_with("console non raggiungibile: ")) << err.text();
}

TEST(Client, NoConsoleListeningIsNetwork) {
  // Port 0 lets the system choose a free one, which is then used in the address below.
  int port = 0;
  testing::Socket s = testing::Listen(port);
  testing::Close(s);  // a port that nothing listens on
  auto r = client("http://127.0.0.1:" + std::to_string(port)).Get(Context::Background(), kID, kToken);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("console non raggiungibile: ")) << r.error().text();
  // Without any reply there is no server error to report: the failure belongs to the network kind.
  EXPECT_FALSE(r.error().Is(ErrServerError));
}

// ---- TLS ----

TEST_F(ConsoleTest, SelfSignedConsoleIsRefusedUnlessItsCertificateIsTrusted) {
  auto refused = client(dc().HTTPS()).Create(Context::Background(), form());
  ASSERT_FALSE(refused);
  // A refused certificate counts as an unreachable Console, since the handshake fails before any
  // HTTP reply exists.
  EXPECT_TRUE(refused.error().text().starts_with("console non raggiungibile: ")) << refused.error().text();
  EXPECT_FALSE(refused.error().Is(ErrServerError));

  if (testing::UnderWine())
    GTEST_SKIP() << "Wine's WinHTTP drops the server's certificate once it refused it, so it cannot be pinned";
  Settings trusting = direct();
  // The Console hands out its own certificate, and trusting exactly that one must be enough for
  // the same call to succeed.
  trusting.testTrustPEM = dc().Query("cert");
  auto created = client(dc().HTTPS(), trusting).Create(Context::Background(), form());
  EXPECT_TRUE(created) << created.error().text();
}

// ---- Kept connection ----

TEST_F(ConsoleTest, CallsKeepOneConnectionUntilTheConsoleClosesIt) {
  // Asks the Console how many connections it has accepted. The fallback of -1 matches none of the
  // counts expected below.
  auto connections = [] { return json::parse(dc().Query("connections"), nullptr, false).value("connections", -1); };
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    if (tls && testing::UnderWine()) continue;  // Wine's WinHTTP cannot pin the test certificate
    // Called again by hand because both rounds run inside one test: the second must start with a
    // fresh count and a planted session.
    SetUp();
    Settings s = direct();
    if (tls) s.testTrustPEM = dc().Query("cert");
    Client c = client(tls ? dc().HTTPS() : dc().HTTP(), s);
    // Ten polls in a row, which must share the single connection counted on the next line.
    for (int i = 0; i < 10; i++) ASSERT_FALSE(run(c, Call::Get)) << i;
    EXPECT_EQ(connections(), 1);
    // The test Console closes a connection left idle for three seconds; the next
    // poll finds it closed and goes on a new one without failing.
    testing::SleepMs(4000);
    Error err = run(c, Call::Get);
    EXPECT_FALSE(err) << err.text();
    EXPECT_EQ(connections(), 2);
    // A report is never sent on a kept connection, and leaves the polls theirs.
    // (Wine's WinHTTP, one pool for every session, lets the polls' connection go.)
    err = run(c, Call::Send);
    EXPECT_FALSE(err) << err.text();
    // The third connection is the report's own.
    EXPECT_EQ(connections(), 3);
    err = run(c, Call::Get);
    EXPECT_FALSE(err) << err.text();
    if (!testing::UnderWine()) {
      // Still 3: the poll went back to the second connection, which the report left open.
      EXPECT_EQ(connections(), 3);
    }
  }
}

TEST_F(ConsoleTest, AReplyOnAKeptConnectionHasTheHeadersLimitNotTheConnectOne) {
  Settings s = direct();
  // The delay below is 900 ms, above these 300 ms and well under the 20 s for headers. The second
  // call therefore succeeds only if waiting for a reply is measured against the headers limit.
  s.limits.connect = s.limits.tls = std::chrono::milliseconds(300);
  s.limits.headers = std::chrono::seconds(20);
  Client c = client(dc().HTTP(), s);
  // Opens the connection that the delayed call is meant to reuse.
  ASSERT_FALSE(run(c, Call::Get));
  dc().Fault({{"delay_ms", 900}});
  Error err = run(c, Call::Get);
  EXPECT_FALSE(err) << err.text();
}

// ---- Base URL ----

TEST(Client, BaseURLValidation) {
  struct Case {
    std::string in;
    std::string want;  // error text, or the accepted URL
  } cases[] = {
      {"  HTTPS://Console.Quillo.it//  ", "https://Console.Quillo.it"},
      {"https://console.quillo.it/desk/", "https://console.quillo.it/desk"},
      {"https://console.quillo.it:8443", "https://console.quillo.it:8443"},
      {"https://console.quillo.it/?", "https://console.quillo.it/?"},
      {"http://localhost", "http://localhost"},
      {"http://LocalHost:8080/", "http://LocalHost:8080"},
      {"http://127.0.0.1:9", "http://127.0.0.1:9"},
      {"http://127.200.3.4", "http://127.200.3.4"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"http://192.168.1.10", "http consentito solo verso localhost"},
      {"http://10.0.0.1:8080", "http consentito solo verso localhost"},
      {"http://console.quillo.it", "http consentito solo verso localhost"},
      {"http://localhost.quillo.it", "http consentito solo verso localhost"},
      {"http://[::2]", "http consentito solo verso localhost"},
      {"ftp://console.quillo.it", "schema \"ftp\" non consentito"},
      {"//console.quillo.it", "schema \"\" non consentito"},
      {"", "indirizzo della Console non valido"},
      {"   ", "indirizzo della Console non valido"},
      {"https://", "indirizzo della Console non valido"},
      {"console.quillo.it", "indirizzo della Console non valido"},
      {"https://user@console.quillo.it", "indirizzo della Console non valido"},
      {"https://@console.quillo.it", "indirizzo della Console non valido"},
      {"https://a:b@console.quillo.it", "indirizzo della Console non valido"},
      {"https://console.quillo.it/?x=1", "indirizzo della Console non valido"},
      {"https://console.quillo.it/#top", "indirizzo della Console non valido"},
      {"https://console.quillo.it:https", "indirizzo della Console non valido"},
      {"https://con sole.quillo.it", "indirizzo della Console non valido"},
      {"ftp://user@console.quillo.it", "indirizzo della Console non valido"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.in);
    auto u = ValidateBaseURL(tc.in);
    // Folds both outcomes into one string, the accepted URL or the error text, to match the
    // table's single column.
    EXPECT_EQ(u ? u->String() : u.error().text(), tc.want);
    auto c = Client::New(tc.in, "1.0");
    // Creating a client must accept and refuse the same addresses as the validation, with the same
    // error text; both sides are empty when the address is good.
    EXPECT_EQ(c ? std::string() : c.error().text(), u ? std::string() : u.error().text());
  }
}

TEST(Client, LoopbackIsLocalhostOrALoopbackLiteralNeverAResolvedName) {
  // Covers the whole 127.x.x.x range, the short and long spellings of the IPv6 loopback, and the
  // IPv4 loopback mapped into IPv6.
  for (const char* h : {"localhost", "LOCALHOST", "127.0.0.1", "127.255.255.254", "::1", "0:0:0:0:0:0:0:1",
                        "::ffff:127.0.0.1"})
    EXPECT_TRUE(isLoopback(h)) << h;
  // Names that a machine may well resolve to itself, such as "ip6-localhost", are refused, as are
  // loose IPv4 spellings such as "127.1" or a part with a leading zero. Brackets belong to the
  // URL, not to the address, so "[::1]" fails here although a URL containing it is accepted above.
  for (const char* h : {"", "localhost.", "localhost.localdomain", "128.0.0.1", "127.0.0.01", "127.1", "::2",
                        "::", "ip6-localhost", "[::1]"})
    EXPECT_FALSE(isLoopback(h)) << h;
}

}  // namespace
}  // namespace tervan::api
