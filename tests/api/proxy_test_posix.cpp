// Proxies as users of the usual command-line clients set them, on the libcurl back end:
// HTTPS to the Console through a real forwarding proxy (Debian's tinyproxy, CONNECT),
// TLS to the proxy itself (stunnel in front of tinyproxy), and SOCKS5 with the name
// looked up locally or by the proxy.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "api/client.h"
#include "base/sync.h"
#include "devconsole.h"
#include "support.h"
#include "sys/files/fs.h"

// POSIX has each program declare this itself; posix_spawnp below hands it on, so a started program
// inherits the test's environment.
extern char** environ;

namespace tervan::api {
namespace {

using testing::DevConsole;

// A file that is missing or cannot be opened reads as an empty string, so this can be streamed
// into a failure message before the program has written its log.
std::string readAll(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A folder of this test's own, removed at the end.
struct TempDir {
  // Empty when the folder could not be made; the destructor then removes nothing.
  std::string path;
  TempDir() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tervan-proxy-test-XXXXXX";
    path = mkdtemp(tmpl) ? tmpl : "";
  }
  ~TempDir() {
    if (!path.empty()) (void)sys::RemoveAll(path);
  }
};

// A program of the machine, started by this test and ended by its process id.
class Program {
 public:
  Program(const std::vector<std::string>& argv, const std::string& log) {
    std::vector<char*> args;
    // The pointers borrow from argv, which outlives the spawn call; the new process gets its own
    // copy of the strings.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Standard error joins the log opened as descriptor 1. The actions run in the order they were
    // added, so this has to follow the open.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    // The program is looked up in PATH. A failed start leaves pid_ at 0, which the other methods
    // take as "no process".
    if (posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Program() {
    // The guard matters: kill with process id 0 would signal the test's own process group.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Waiting here means that the program has ended before the members declared ahead of it, such
    // as its folder, are destroyed.
    waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }
  // Waits for the program to end by itself; its exit status, or -1.
  int Wait() {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
    // Once reaped, the id may be given to another process, so it is forgotten and the destructor
    // sends no signal.
    pid_ = 0;
    // A program ended by a signal has no exit status and also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = 0;
};

int freePort() {
  int port = 0;
  // Listen has the system pick a port and reports it through the argument; closing the socket
  // frees that port for the program about to be configured with it.
  testing::Close(testing::Listen(port));
  return port;
}

// Waits until something accepts on the port (the program has set up), up to 10 s.
bool accepting(int port) {
  // 200 tries with a pause of 50 ms make up the 10 s. The connection made as a probe is closed at
  // once.
  for (int i = 0; i < 200; ++i) {
    testing::Socket s = testing::Connect(port);
    if (s != testing::kNoSocket) {
      testing::Close(s);
      return true;
    }
    testing::SleepMs(50);
  }
  return false;
}

// This machine's name when it resolves to a loopback address: a target that the proxy
// can reach but that our own rules do not exempt from proxying, as loopback is.
std::string loopbackName() {
  char host[256] = {};
  // One byte less than the buffer is offered, so the zero at its end survives even if the name is
  // cut.
  if (gethostname(host, sizeof host - 1) != 0) return {};
  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_INET;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0) return {};
  bool loop = false;
  for (addrinfo* a = res; a; a = a->ai_next)
    loop = loop || (ntohl(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr) >> 24) == 127;
  freeaddrinfo(res);
  // The string_view makes this a comparison of text, not of pointers. A machine simply called
  // localhost gives an empty name, which skips the tests that need one.
  return loop && std::string_view(host) != "localhost" ? host : "";
}

std::string portOf(const std::string& url) { return url.substr(url.rfind(':') + 1); }

// Starts a fresh tinyproxy for each test, on its own port and with its own folder, and sends
// requests to the development Console under this machine's name, since a loopback address would
// bypass the proxy.
class RealProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = loopbackName();
    if (name_.empty()) GTEST_SKIP() << "this machine's name does not resolve to a loopback address";
    DevConsole::Get().Reset();
    tinyPort_ = freePort();
    // The stream is a temporary, closed at the end of this statement, so the configuration is
    // fully on disk before tinyproxy starts.
    std::ofstream(dir_.path + "/tinyproxy.conf") << "Port " << tinyPort_ << "\nListen 127.0.0.1\nTimeout 30\n"
                                                  << "LogLevel Connect\nMaxClients 20\n";
    // With -d tinyproxy stays in the foreground, so the process id held by Program is the proxy
    // itself and its output lands in the log.
    tiny_ = std::make_unique<Program>(
        std::vector<std::string>{"tinyproxy", "-d", "-c", dir_.path + "/tinyproxy.conf"}, tinyLog());
    ASSERT_TRUE(tiny_->started() && accepting(tinyPort_)) << readAll(tinyLog());
  }

  std::string tinyLog() const { return dir_.path + "/tinyproxy.log"; }
  std::string console() const { return "https://" + name_ + ":" + portOf(DevConsole::Get().HTTPS()); }

  Result<Created> createThrough(const std::string& proxy) {
    Settings s;
    // Only HTTPS_PROXY is answered; every other variable reads as empty, so the settings of the
    // machine running the test cannot interfere.
    s.env = [proxy](const std::string& n) { return n == "HTTPS_PROXY" ? proxy : std::string(); };
    s.testTrustPEM = DevConsole::Get().Query("cert");
    auto c = Client::New(console(), "1.2.3", s);
    if (!c) return Fail(c.error());
    return c->Create(Context::Background(),
                     Request{"Mario Rossi", "Rossi Srl", "0461 123456", "Non stampa", Host{"pc", "Linux", "amd64", "1.2.3"}});
  }

  // Declared ahead of tiny_, so it is destroyed after it: the proxy has ended before the folder
  // with its configuration and log is removed.
  TempDir dir_;
  std::string name_;
  int tinyPort_ = 0;
  std::unique_ptr<Program> tiny_;
};

TEST_F(RealProxy, HTTPSToTheConsoleGoesThroughTinyproxyByConnect) {
  auto created = createThrough("http://127.0.0.1:" + std::to_string(tinyPort_));
  ASSERT_TRUE(created) << created.error().text() << "\n" << readAll(tinyLog());
  EXPECT_FALSE(created->SessionID.empty());
  std::string log = readAll(tinyLog());
  // A created session alone could also come from a direct connection; the CONNECT line in the log
  // shows that the proxy carried it.
  EXPECT_NE(log.find("CONNECT " + name_ + ":" + portOf(DevConsole::Get().HTTPS())), std::string::npos) << log;
}

TEST_F(RealProxy, TLSToTheProxyItself) {
  // stunnel speaks TLS to the client and hands the plain stream on to tinyproxy.
  const std::string cert = dir_.path + "/proxy.pem";
  Program gen({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", cert, "-out", cert, "-days",
               "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
              dir_.path + "/openssl.log");
  ASSERT_EQ(gen.Wait(), 0) << readAll(dir_.path + "/openssl.log");
  // The key and the certificate share one file. The trusted case below passes only the part from
  // the certificate's header on, leaving the private key out.
  const std::string pem = readAll(cert);
  int tlsPort = freePort();
  // In the foreground stunnel remains the process that was started, so the destructor's signal
  // reaches it.
  std::ofstream(dir_.path + "/stunnel.conf") << "foreground = yes\npid =\n[proxy]\naccept = 127.0.0.1:" << tlsPort
                                             << "\nconnect = 127.0.0.1:" << tinyPort_ << "\ncert = " << cert << "\n";
  Program stunnel({"stunnel4", dir_.path + "/stunnel.conf"}, dir_.path + "/stunnel.log");
  ASSERT_TRUE(stunnel.started() && accepting(tlsPort)) << readAll(dir_.path + "/stunnel.log");

  struct Case {
    const char* what;
    std::string trust;
    bool reaches;
  } cases[] = {
      {"a proxy whose certificate is trusted", pem.substr(pem.find("-----BEGIN CERTIFICATE")), true},
      {"a proxy whose certificate is not", "", false},
  };
  // A plain http target makes the client send the whole request to the proxy instead of a CONNECT,
  // so tinyproxy's log shows the POST itself.
  const std::string target = "http://" + name_ + ":" + portOf(DevConsole::Get().HTTP()) + "/api/tervan/v1/sessions";
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    sys::http::Options o;
    o.limits.overall = std::chrono::seconds(30);
    o.env = [tlsPort](const std::string& n) {
      return n == "HTTP_PROXY" ? "https://127.0.0.1:" + std::to_string(tlsPort) : std::string();
    };
    o.testTrustPEM = tc.trust;
    auto r = sys::http::Do(Context::Background(),
                           sys::http::Request{"POST", target, {{"Content-Type", "application/json"}},
                                              R"({"name":"a","contact":"b","problem":"c"})"},
                           o);
    EXPECT_EQ(r && r->status == 201, tc.reaches) << (r ? std::to_string(r->status) : r.error().text());
  }
  std::string log = readAll(tinyLog());
  // Searching from both ends finds the same place only when the line occurs exactly once; a second
  // request would make last larger than first.
  size_t first = log.find("POST " + target), last = log.rfind("POST " + target);
  EXPECT_TRUE(first != std::string::npos && first == last) << "one request passed, the untrusted one did not\n" << log;
}

// A SOCKS5 proxy that takes every address to 127.0.0.1 and records what it was asked
// for: a name (socks5h) or an address the client looked up itself (socks5).
class SocksProxy {
 public:
  int port() const { return server_.port(); }
  std::vector<std::string> asked() {
    std::lock_guard l(mu_);
    return asked_;
  }

 private:
  // Reads exactly n bytes, waiting at most a few seconds.
  bool readN(testing::Socket s, std::string& out, size_t n) {
    char buf[512];
    // n is the total size that out should reach, not the number of bytes to add, so callers ask
    // for growing totals on one buffer. Only idle waits count: 100 of 50 ms, or 5 s.
    for (int waits = 0; out.size() < n && waits < 100;) {
      if (!testing::Readable(s, testing::kNoSocket, 50)) {
        waits++;
        continue;
      }
      // Never asks for more than is missing, because bytes beyond n belong to the next message or
      // to the relayed stream.
      int got = testing::Read(s, buf, static_cast<int>(std::min(n - out.size(), sizeof buf)));
      if (got <= 0) return false;
      out.append(buf, static_cast<size_t>(got));
    }
    return out.size() == n;
  }

  void serve(testing::Socket c) {
    std::string in;
    testing::Socket up = testing::kNoSocket;
    // The greeting is a version, a count of methods and then the methods: 05 02 00 02 has a count
    // of 2, so 4 bytes in all. The answer 05 00 chooses no sign-in, so the URL's user and password
    // are not asked for.
    if (readN(c, in, 2) && readN(c, in, 2 + static_cast<unsigned char>(in[1])) &&
        testing::WriteAll(c, std::string("\x05\x00", 2))) {
      // readN counts from the start of the buffer, so the greeting must go before the request is
      // read.
      in.clear();
      std::string addr;
      // The request starts with version 5, command 1 (connect), a reserved byte and the address
      // type: 1 for IPv4, 3 for a name.
      if (readN(c, in, 4) && in[0] == 5 && in[1] == 1) {
        char type = in[3];
        if (type == 1 && readN(c, in, 4 + 4)) {
          addr = std::to_string(static_cast<unsigned char>(in[4])) + "." + std::to_string(static_cast<unsigned char>(in[5])) +
                 "." + std::to_string(static_cast<unsigned char>(in[6])) + "." + std::to_string(static_cast<unsigned char>(in[7]));
        } else if (type == 3 && readN(c, in, 5) && readN(c, in, 5 + static_cast<unsigned char>(in[4]))) {
          // A name comes after its length byte: "console.test" has 12 bytes, so 17 are read and
          // the name starts at offset 5.
          addr = in.substr(5);
        }
        std::string port;
        if (!addr.empty() && readN(c, port, 2)) {
          // The port is sent high byte first: 1F 90 is 31 * 256 + 144 = 8080.
          int p = static_cast<unsigned char>(port[0]) * 256 + static_cast<unsigned char>(port[1]);
          {
            // The lock ends with this block, before the relay, so asked() is not held up while the
            // connection lasts.
            std::lock_guard l(mu_);
            asked_.push_back(addr + ":" + std::to_string(p));
          }
          // The address asked for is only recorded; the connection goes to that port on 127.0.0.1.
          up = testing::Connect(p);
          // The success reply, with an IPv4 address and port of zeros. The explicit length is
          // needed because the text contains zero bytes.
          std::string ok("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
          if (up != testing::kNoSocket && testing::WriteAll(c, ok)) testing::Relay(c, up, server_.stopping());
        }
      }
    }
    if (up != testing::kNoSocket) testing::Close(up);
    testing::Close(c);
  }

  // Guards asked_, which connection threads write and the test's thread reads.
  Mutex mu_;
  std::vector<std::string> asked_;
  testing::Server server_{[this](testing::Socket c) { serve(c); }};
};

TEST(Socks, BothFormsReachTheConsole) {
  DevConsole::Get().Reset();
  const std::string port = portOf(DevConsole::Get().HTTP());
  struct Case {
    const char* scheme;
    std::string host;  // of the target
    std::string asked;  // what the proxy is asked to reach
  } cases[] = {
      {"socks5h", "console.test", "console.test:" + port},  // the proxy looks the name up
      {"socks5", "192.0.2.7", "192.0.2.7:" + port},        // the client gives an address
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.scheme);
    // A new proxy for each case, so its record holds that case's request alone.
    SocksProxy socks;
    sys::http::Options o;
    o.limits.overall = std::chrono::seconds(30);
    o.env = [&](const std::string& n) {
      return n == "http_proxy" ? std::string(tc.scheme) + "://user:pw@127.0.0.1:" + std::to_string(socks.port())
                               : std::string();
    };
    std::string body;
    o.onBody = [&](std::string_view chunk) {
      body.append(chunk);
      return Error();
    };
    auto r = sys::http::Do(Context::Background(),
                           sys::http::Request{"POST", "http://" + tc.host + ":" + port + "/api/tervan/v1/sessions",
                                              {{"Content-Type", "application/json"}},
                                              R"({"name":"a","contact":"b","problem":"c"})"},
                           o);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status, 201) << body;
    EXPECT_EQ(socks.asked(), std::vector<std::string>{tc.asked});
  }
}

}  // namespace
}  // namespace tervan::api
