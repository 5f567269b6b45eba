/*
 * Runs a small HTTPS server inside the test process, on a loopback port chosen by the kernel. One
 * thread accepts connections and starts a thread for each, which does the TLS handshake, reads one
 * request head, passes it to the handler and closes. The lists of open descriptors and threads are
 * filled under one mutex, so that the destructor can cut connections still in progress and then
 * join their threads. If setup fails at any step, the port stays 0 and nothing is accepted.
 */
#include "ws_release_host_posix.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/sync.h"

namespace tervan::wstest {

// The offset makes the bytes independent of how a stream is cut: 4 bytes filled at offset 8 equal
// positions 8 to 11 of a single fill from 0.
void FillPattern(char* buf, size_t n, unsigned long long offset) {
  for (size_t i = 0; i < n; ++i) buf[i] = PatternByte(offset + i);
}

namespace {

// A certificate of its own for localhost and 127.0.0.1, valid a day, made at start.
bool makeCertificate(SSL_CTX* ctx, std::string& pem) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  bool ok = key && x;
  if (ok) {
    X509_NAME* name = X509_get_subject_name(x);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
    X509_EXTENSION* san = nullptr;
    // The chain stops at the first failing step. The signature covers the finished certificate, so
    // X509_sign has to follow the names, the key and the extension; version value 2 means X.509
    // v3.
    ok = X509_set_version(x, 2) && ASN1_INTEGER_set(X509_get_serialNumber(x), long(time(nullptr))) &&
         X509_gmtime_adj(X509_getm_notBefore(x), -600) && X509_gmtime_adj(X509_getm_notAfter(x), 86400) &&
         X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("release host"),
                                    -1, -1, 0) &&
         X509_set_issuer_name(x, name) && X509_set_pubkey(x, key) &&
         (san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1")) &&
         X509_add_ext(x, san, -1) && X509_sign(x, key, EVP_sha256()) > 0 && SSL_CTX_use_certificate(ctx, x) == 1 &&
         SSL_CTX_use_PrivateKey(ctx, key) == 1;
    // X509_add_ext stores a copy, so this one is freed on success and failure alike; null is
    // accepted.
    X509_EXTENSION_free(san);
  }
  if (ok) {
    BIO* bio = BIO_new(BIO_s_mem());
    ok = bio && PEM_write_bio_X509(bio, x) == 1;
    char* data = nullptr;
    long n = ok ? BIO_get_mem_data(bio, &data) : 0;
    if (ok) pem.assign(data, size_t(n));
    BIO_free(bio);
  }
  // The context holds its own references to the certificate and the key, so both are released here
  // whatever the outcome.
  X509_free(x);
  EVP_PKEY_free(key);
  return ok;
}

class Reply : public HostReply {
 public:
  explicit Reply(SSL* ssl) : ssl_(ssl) {}
  bool Head(int status, const std::vector<std::pair<std::string, std::string>>& headers, long long length) override {
    headed = true;
    std::string h = "HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\n";
    for (const auto& [k, v] : headers) h += k + ": " + v + "\r\n";
    // Without a length the client finds the end of the body by the connection closing, as the
    // Connection header announces.
    if (length >= 0) h += "Content-Length: " + std::to_string(length) + "\r\n";
    return Write(h + "\r\n");
  }
  bool Write(std::string_view data) override {
    while (!data.empty()) {
      int n = SSL_write(ssl_, data.data(), int(std::min<size_t>(data.size(), 1 << 20)));
      if (n <= 0) return false;
      data.remove_prefix(size_t(n));
    }
    return true;
  }
  bool headed = false;

 private:
  SSL* ssl_;
};

bool readRequest(SSL* ssl, HostRequest& req) {
  std::string in;
  char buf[4096];
  while (in.find("\r\n\r\n") == std::string::npos) {
    // Tested before each read, so a head can reach at most 65536 + 4096 bytes before it is
    // refused.
    if (in.size() > 65536) return false;
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) return false;
    in.append(buf, size_t(n));
  }
  size_t sp1 = in.find(' '), sp2 = in.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
  req.method = in.substr(0, sp1);
  // "GET /a HTTP/1.1" has its spaces at 3 and 6, which gives the path "/a".
  req.path = in.substr(sp1 + 1, sp2 - sp1 - 1);
  for (size_t pos = in.find("\r\n"); pos != std::string::npos && pos + 2 < in.size();) {
    size_t end = in.find("\r\n", pos + 2);
    std::string line = in.substr(pos + 2, end - pos - 2);
    auto value = [&](const char* name) {
      size_t n = strlen(name);
      if (line.size() <= n || strncasecmp(line.c_str(), name, n) != 0) return false;
      size_t start = line.find_first_not_of(' ', n);
      (n == 5 ? req.host : req.agent) = start == std::string::npos ? "" : line.substr(start);
      return true;
    };
    if (!value("host:")) value("user-agent:");
    pos = end;
  }
  return true;
}

}  // namespace

struct ReleaseHost::Impl {
  Handler handler;
  SSL_CTX* ctx = nullptr;
  std::string pem;
  int fd = -1, port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  Mutex mu;
  std::vector<std::thread> conns;
  std::vector<int> open;

  void serve(int c) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, c);
    HostRequest req;
    if (SSL_accept(ssl) == 1 && readRequest(ssl, req)) {
      Reply reply(ssl);
      handler(req, reply);
      if (!reply.headed) reply.Head(500, {}, 0);
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    std::lock_guard lock(mu);
    // Erased and closed under one lock: otherwise the destructor could shut down a descriptor
    // number that is already closed and in use elsewhere.
    std::erase(open, c);
    ::close(c);
  }

  void acceptLoop() {
    for (;;) {
      int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) {
        if (stopping) return;
        continue;
      }
      std::lock_guard lock(mu);
      // Listed before its thread starts, so that the erase in serve finds it.
      open.push_back(c);
      conns.emplace_back([this, c] { serve(c); });
    }
  }
};

ReleaseHost::ReleaseHost(Handler h) : impl_(std::make_unique<Impl>()) {
  std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test program
  impl_->handler = std::move(h);
  impl_->ctx = SSL_CTX_new(TLS_server_method());
  if (!impl_->ctx || !makeCertificate(impl_->ctx, impl_->pem)) return;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Port 0 in the bind lets the kernel choose; getsockname then writes the chosen port back into
  // the address.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return;
  }
  impl_->fd = fd;
  impl_->port = ntohs(a.sin_port);
  impl_->acceptor = std::thread([this] { impl_->acceptLoop(); });
}

// The flag is set before the accept is woken, so that the loop takes the failure as its end. The
// acceptor is joined before the connections are walked, since only it adds to them.
ReleaseHost::~ReleaseHost() {
  impl_->stopping = true;
  if (impl_->fd >= 0) {
    ::shutdown(impl_->fd, SHUT_RDWR);  // wakes the blocked accept
    impl_->acceptor.join();
    ::close(impl_->fd);
  }
  {
    std::lock_guard lock(impl_->mu);
    for (int c : impl_->open) ::shutdown(c, SHUT_RDWR);
  }
  // Joined without the lock, because serve needs it to finish.
  for (auto& t : impl_->conns) t.join();
  SSL_CTX_free(impl_->ctx);
}

bool ReleaseHost::ok() const { return impl_->port != 0; }
int ReleaseHost::port() const { return impl_->port; }
const std::string& ReleaseHost::certPEM() const { return impl_->pem; }
const std::atomic<bool>& ReleaseHost::stopping() const { return impl_->stopping; }

std::string ReleaseHost::URL(std::string_view path, std::string_view host) const {
  return "https://" + std::string(host) + ":" + std::to_string(impl_->port) + std::string(path);
}

}  // namespace tervan::wstest
