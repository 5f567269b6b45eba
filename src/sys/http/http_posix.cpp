// The libcurl back end. A multi handle of its own lets Abort wake the transfer at
// once (curl_multi_wakeup) instead of waiting for curl's next progress call. A Pool is
// a curl share of connections, TLS sessions and name lookups: the exchanges that use
// it hand their connection back to it when they end, for the next one to take.
#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "base/sync.h"
#include "base/text.h"
#include "sys/http/http_backend.h"

namespace tervan::sys::http {

namespace {
void curlInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
}  // namespace

class Pool {
 public:
  Pool() {
    share_ = curl_share_init();
    if (!share_) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Pool::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    for (curl_lock_data d : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS})
      curl_share_setopt(share_, CURLSHOPT_SHARE, d);
  }
  ~Pool() {
    // Every easy handle using it has been cleaned up: each holds the pool until then.
    if (multi_) curl_multi_cleanup(multi_);
    if (share_) curl_share_cleanup(share_);
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  CURLSH* share() const { return share_; }

  // A multi handle lent to one exchange at a time: making one per call costs a socket
  // pair and its set-up on every poll.
  CURLM* TakeMulti() {
    std::lock_guard lock(multiMu_);
    return multi_ ? std::exchange(multi_, nullptr) : curl_multi_init();
  }
  void GiveMulti(CURLM* m) {
    std::unique_lock lock(multiMu_);
    if (!multi_) {
      multi_ = m;
      return;
    }
    lock.unlock();
    curl_multi_cleanup(m);
  }

 private:
  static void lock(CURL*, curl_lock_data d, curl_lock_access, void* self) {
    static_cast<Pool*>(self)->mu_[index(d)].lock();
  }
  static void unlock(CURL*, curl_lock_data d, void* self) { static_cast<Pool*>(self)->mu_[index(d)].unlock(); }
  static size_t index(curl_lock_data d) { return static_cast<size_t>(d) < kLocks ? static_cast<size_t>(d) : 0; }

  static constexpr size_t kLocks = CURL_LOCK_DATA_LAST;
  CURLSH* share_ = nullptr;
  Mutex mu_[kLocks];
  Mutex multiMu_;
  CURLM* multi_ = nullptr;
};

std::shared_ptr<Pool> NewPool() {
  curlInit();
  return std::make_shared<Pool>();
}

}  // namespace tervan::sys::http

namespace tervan::sys::http::backend {

namespace {

class CurlExchange final : public Exchange {
 public:
  explicit CurlExchange(Hop hop) : hop_(std::move(hop)) {
    curlInit();
    multi_ = hop_.pool ? hop_.pool->TakeMulti() : curl_multi_init();
    easy_ = curl_easy_init();
  }

  ~CurlExchange() override {
    if (added_) curl_multi_remove_handle(multi_, easy_);
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_ && hop_.pool)
      hop_.pool->GiveMulti(multi_);
    else if (multi_)
      curl_multi_cleanup(multi_);
    curl_slist_free_all(headers_);
  }

  bool ok() const { return multi_ && easy_; }

  void Abort() override {
    aborted_ = true;
    curl_multi_wakeup(multi_);
  }

  Error Run(Sink& sink) override {
    sink_ = &sink;
    if (Error e = setup()) return e;
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return Error::New("curl: cannot start the transfer");
    added_ = true;
    Phase phase = Phase::Connecting;
    for (;;) {
      if (aborted_) return Error::New("aborted");
      int running = 0;
      if (CURLMcode mc = curl_multi_perform(multi_, &running); mc != CURLM_OK)
        return Error::New(std::string("curl: ") + curl_multi_strerror(mc));
      phase = progress(phase);
      if (!running) break;
      if (CURLMcode mc = curl_multi_poll(multi_, nullptr, 0, 1000, nullptr); mc != CURLM_OK)
        return Error::New(std::string("curl: ") + curl_multi_strerror(mc));
    }
    CURLcode code = CURLE_OK;
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &left))
      if (m->msg == CURLMSG_DONE) code = m->data.result;
    if (proxyRefused_) return ErrProxyAuth;
    if (stopped_) return {};
    if (tooLarge_) return Error::New("response headers too large");
    long connectCode = 0;
    curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    // The proxy itself answered the tunnel's request: it refused our sign-in (curl sent
    // the proxy URL's credentials). Some proxies (tinyproxy) say 401 to wrong ones.
    if (code != CURLE_OK && (connectCode == 407 || connectCode == 401)) return ErrProxyAuth;
    if (code != CURLE_OK) return Error::New(errbuf_[0] ? std::string(errbuf_) : curl_easy_strerror(code));
    if (!headSent_) return Error::New("no reply");
    return {};
  }

 private:
  Error setup() {
    if (!ok()) return Error::New("curl: cannot make a handle");
    URL u = hop_.url;
    u.hasUserinfo = false;  // never sent as credentials
    u.userinfo.clear();
    if (u.path.empty()) u.path = "/";
    url_ = u.String();
    proxy_ = hop_.proxy ? hop_.proxy->String() : "";
    curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
    // An empty proxy also keeps curl from reading the proxy variables itself.
    curl_easy_setopt(easy_, CURLOPT_PROXY, proxy_.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlExchange::onHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlExchange::onBody);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    if (hop_.pool && hop_.pool->share()) curl_easy_setopt(easy_, CURLOPT_SHARE, hop_.pool->share());
    if (!hop_.trustPEM.empty()) {
      // A cached store would be shared with later handles; this one gets its own.
      curl_easy_setopt(easy_, CURLOPT_CA_CACHE_TIMEOUT, 0L);
      curl_easy_setopt(easy_, CURLOPT_SSL_CTX_FUNCTION, &CurlExchange::onSSLContext);
      curl_easy_setopt(easy_, CURLOPT_SSL_CTX_DATA, this);
    }
    const std::string& m = hop_.method;
    if (m == "GET" && hop_.body.empty()) {
      curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    } else if (m == "HEAD") {
      curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop_.body.size()));
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, hop_.body.c_str());
      if (m != "POST") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, m.c_str());
    }
    bool contentType = false;
    for (const auto& h : hop_.headers) {
      if (text::ToLowerASCII(h.name) == "content-type") contentType = true;
      headers_ = curl_slist_append(headers_, (h.name + ": " + h.value).c_str());
    }
    // curl would add these on its own; the WinHTTP back end sends neither.
    headers_ = curl_slist_append(headers_, "Expect:");
    if (!contentType) headers_ = curl_slist_append(headers_, "Content-Type:");
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    return {};
  }

  Phase progress(Phase phase) {
    curl_off_t connected = 0, secured = 0, sending = 0;
    curl_easy_getinfo(easy_, CURLINFO_CONNECT_TIME_T, &connected);
    curl_easy_getinfo(easy_, CURLINFO_APPCONNECT_TIME_T, &secured);
    // A kept connection skips connecting and the handshake: the request goes out at once.
    curl_easy_getinfo(easy_, CURLINFO_PRETRANSFER_TIME_T, &sending);
    Phase now = phase;
    bool tls = hop_.url.scheme == "https";
    if (connected > 0 && now < Phase::Handshaking) now = tls ? Phase::Handshaking : Phase::Waiting;
    if ((secured > 0 || sending > 0) && now < Phase::Waiting) now = Phase::Waiting;
    if (now != phase) sink_->Progress(now);
    return now;
  }

  static size_t onHeader(char* data, size_t size, size_t n, void* self) {
    return static_cast<CurlExchange*>(self)->header(std::string_view(data, size * n)) ? size * n : 0;
  }

  bool header(std::string_view line) {
    if (headSent_) return true;  // trailers after the body: not part of the reply's head
    headerBytes_ += line.size();
    if (headerBytes_ > kMaxHeaderBytes) {
      tooLarge_ = true;
      return false;
    }
    std::string_view trimmed = text::TrimSpace(line);
    if (line.starts_with("HTTP/")) {
      status_ = 0;
      head_.clear();
      auto sp = line.find(' ');
      if (sp != std::string_view::npos)
        for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9' && i < sp + 4; i++)
          status_ = status_ * 10 + (line[i] - '0');
      return true;
    }
    if (trimmed.empty()) {
      if (status_ >= 100 && status_ < 200) return true;  // an interim reply; the real one follows
      headSent_ = true;
      if (status_ == 407 && hop_.proxy) {
        // curl has offered the proxy URL's credentials, if any; the proxy's page is of no use.
        proxyRefused_ = true;
        return false;
      }
      if (!sink_->Head(status_, std::move(head_))) {
        stopped_ = true;
        return false;
      }
      return true;
    }
    if ((line[0] == ' ' || line[0] == '\t') && !head_.empty()) {
      head_.back().value += " " + std::string(trimmed);
      return true;
    }
    auto colon = trimmed.find(':');
    if (colon == std::string_view::npos) return true;
    head_.push_back({std::string(text::TrimSpace(trimmed.substr(0, colon))),
                     std::string(text::TrimSpace(trimmed.substr(colon + 1)))});
    return true;
  }

  static size_t onBody(char* data, size_t size, size_t n, void* self) {
    auto* x = static_cast<CurlExchange*>(self);
    if (!x->sink_->Body(std::string_view(data, size * n))) {
      x->stopped_ = true;
      return 0;
    }
    return size * n;
  }

  static CURLcode onSSLContext(CURL*, void* ctx, void* self) {
    const std::string& pem = static_cast<CurlExchange*>(self)->hop_.trustPEM;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    bool added = cert && X509_STORE_add_cert(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ctx)), cert) == 1;
    X509_free(cert);
    BIO_free(bio);
    return added ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
  }

  Hop hop_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  bool added_ = false;
  std::atomic<bool> aborted_{false};
  std::string url_, proxy_;
  char errbuf_[CURL_ERROR_SIZE] = {};
  Sink* sink_ = nullptr;
  int status_ = 0;
  std::vector<Header> head_;
  size_t headerBytes_ = 0;
  bool headSent_ = false, stopped_ = false, tooLarge_ = false, proxyRefused_ = false;
};

}  // namespace

// libcurl speaks TLS to an https proxy and both SOCKS5 forms (socks5h leaves the
// name lookup to the proxy), as its command-line users expect.
bool ProxySupported(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "socks5" || scheme == "socks5h";
}

Result<std::shared_ptr<Exchange>> Open(const Hop& hop) {
  auto x = std::make_shared<CurlExchange>(hop);
  if (!x->ok()) return Fail(Error::New("curl: cannot make a handle"));
  return std::shared_ptr<Exchange>(x);
}

}  // namespace tervan::sys::http::backend
