// The WinHTTP back end, synchronous. A request that may reuse a connection runs on the
// session its Pool keeps (WinHTTP keeps a session's connections open between its
// requests); any other gets a session of its own. winhttp.dll (and crypt32.dll for the
// test-only trust) come from the system directory at run time. Abort closes the
// request handle while a call is using it: real Windows then ends that call at once;
// Wine's does not, which the shared layer covers by no longer waiting for this worker.
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/sync.h"
#include "base/text.h"
#include "sys/http/http_backend.h"
#include "sys/win/syslib.h"
#include "sys/win/wide.h"

namespace tervan::sys::http::backend {

namespace {

struct API {
  decltype(&WinHttpOpen) Open;
  decltype(&WinHttpConnect) Connect;
  decltype(&WinHttpOpenRequest) OpenRequest;
  decltype(&WinHttpSetOption) SetOption;
  decltype(&WinHttpQueryOption) QueryOption;
  decltype(&WinHttpSetTimeouts) SetTimeouts;
  decltype(&WinHttpSetStatusCallback) SetStatusCallback;
  decltype(&WinHttpSendRequest) SendRequest;
  decltype(&WinHttpReceiveResponse) ReceiveResponse;
  decltype(&WinHttpQueryHeaders) QueryHeaders;
  decltype(&WinHttpReadData) ReadData;
  decltype(&WinHttpCloseHandle) CloseHandle;
  decltype(&WinHttpQueryAuthSchemes) QueryAuthSchemes;
  decltype(&WinHttpSetCredentials) SetCredentials;
};

Result<const API*> winhttp() {
  static API api;
  static Error err;
  static std::once_flag once;
  std::call_once(once, [] {
    auto load = [](auto& fn, const char* name) {
      if (err) return;
      auto p = SystemFunction<std::remove_reference_t<decltype(fn)>>("winhttp.dll", name);
      if (p)
        fn = *p;
      else
        err = p.error();
    };
#define TERVAN_WINHTTP(f) load(api.f, "WinHttp" #f)
    TERVAN_WINHTTP(Open);
    TERVAN_WINHTTP(Connect);
    TERVAN_WINHTTP(OpenRequest);
    TERVAN_WINHTTP(SetOption);
    TERVAN_WINHTTP(QueryOption);
    TERVAN_WINHTTP(SetTimeouts);
    TERVAN_WINHTTP(SetStatusCallback);
    TERVAN_WINHTTP(SendRequest);
    TERVAN_WINHTTP(ReceiveResponse);
    TERVAN_WINHTTP(QueryHeaders);
    TERVAN_WINHTTP(ReadData);
    TERVAN_WINHTTP(CloseHandle);
    TERVAN_WINHTTP(QueryAuthSchemes);
    TERVAN_WINHTTP(SetCredentials);
#undef TERVAN_WINHTTP
  });
  if (err) return Fail(err);
  return &api;
}

Error lastError(const char* what) {
  DWORD code = GetLastError();
  std::string text;
  switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT: text = "cannot connect"; break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: text = "name not resolved"; break;
    case ERROR_WINHTTP_SECURE_FAILURE: text = "TLS certificate not accepted"; break;
    case ERROR_WINHTTP_CONNECTION_ERROR: text = "connection reset"; break;
    case ERROR_WINHTTP_TIMEOUT: text = "timed out"; break;
    case ERROR_WINHTTP_OPERATION_CANCELLED: text = "cancelled"; break;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: text = "invalid server response"; break;
    default: text = "error " + std::to_string(code);
  }
  return Error::New(std::string(what) + ": " + text);
}

// The DER bytes of the first certificate in a PEM text.
std::string pemToDER(std::string_view pem) {
  auto begin = pem.find("-----BEGIN CERTIFICATE-----");
  auto end = pem.find("-----END CERTIFICATE-----");
  if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) return {};
  std::string_view b64 = pem.substr(begin + 27, end - begin - 27);
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : b64) {
    int v = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+'             ? 62
            : c == '/'             ? 63
                                   : -1;
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

// A session with every limit left to the shared layer and TLS 1.2 and 1.3 enabled,
// also where the system's defaults still lack TLS 1.2 (Windows 7 and 8).
HINTERNET openSession(const API* api, const std::optional<URL>& proxy) {
  std::wstring name;
  if (proxy) name = Widen(proxy->HostPort());
  // No agent: the caller's User-Agent header is the only one sent.
  HINTERNET session = api->Open(L"", proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                                proxy ? name.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) return nullptr;
  // WinHTTP's own limits would cut in before the shared layer's.
  api->SetTimeouts(session, 0, 0, 0, 0);
  DWORD tls = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  // Systems that do not know TLS 1.3 refuse the whole set; they get TLS 1.2 alone.
  if (!api->SetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &tls, sizeof tls)) {
    tls = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    api->SetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &tls, sizeof tls);
  }
  return session;
}

}  // namespace

}  // namespace tervan::sys::http::backend

namespace tervan::sys::http {

// One kept session, opened with the proxy of the first request that uses it.
class Pool {
 public:
  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() {
    // Every exchange on the session holds the pool, so none is left using it.
    if (session_) api_->CloseHandle(session_);
  }

  // The session for requests through `proxy` (none: direct), or null when the pool
  // already serves another route; the caller then opens a session of its own.
  HINTERNET Session(const backend::API* api, const std::optional<URL>& proxy) {
    std::string route = proxy ? proxy->HostPort() : "";
    std::lock_guard lock(mu_);
    if (!session_) {
      session_ = backend::openSession(api, proxy);
      api_ = api;
      route_ = route;
    }
    return route == route_ ? session_ : nullptr;
  }

 private:
  Mutex mu_;
  const backend::API* api_ = nullptr;
  HINTERNET session_ = nullptr;
  std::string route_;
};

std::shared_ptr<Pool> NewPool() { return std::make_shared<Pool>(); }

}  // namespace tervan::sys::http

namespace tervan::sys::http::backend {

namespace {

class WinExchange final : public Exchange {
 public:
  explicit WinExchange(Hop hop) : hop_(std::move(hop)) {}
  ~WinExchange() override {
    std::lock_guard lock(mu_);
    for (HINTERNET* slot : {&request_, &connect_, &ownSession_})
      if (*slot && api_) api_->CloseHandle(std::exchange(*slot, nullptr));
  }

  void Abort() override {
    std::lock_guard lock(mu_);
    aborted_ = true;
    // Only while a call is using it: between calls the worker sees aborted_ instead
    // and never touches the handle again, so no closed (and maybe reused) value is used.
    if (busy_ && request_) api_->CloseHandle(std::exchange(request_, nullptr));
  }

  Error Run(Sink& sink) override {
    auto api = winhttp();
    if (!api) return api.error();
    {
      std::lock_guard lock(mu_);
      api_ = *api;
    }
    sink_ = &sink;
    if (Error e = open()) return e;
    std::wstring headers;
    for (const auto& h : hop_.headers) headers += Widen(h.name + ": " + h.value + "\r\n");
    Result<std::pair<int, std::vector<Header>>> head;
    // A proxy that asks us to sign in gets one answer; if it asks again, it refused.
    for (bool answered = false;; answered = true) {
      if (Error e = send(headers)) return e;
      sink.Progress(Phase::Waiting);
      if (!onRequest([&](HINTERNET r) { return api_->ReceiveResponse(r, nullptr); }))
        return lastError("receiving the reply");
      head = readHead();
      if (!head) return head.error();
      if (head->first != 407 || !hop_.proxy || answered || !signIn()) break;
    }
    if (proxyRefused(head->first)) return ErrProxyAuth;
    if (!sink.Head(head->first, std::move(head->second))) return {};
    std::string buf(64 * 1024, '\0');
    for (;;) {
      DWORD n = 0;
      if (!onRequest([&](HINTERNET r) { return api_->ReadData(r, buf.data(), static_cast<DWORD>(buf.size()), &n); }))
        return lastError("reading the body");
      if (n == 0) return {};
      if (!sink.Body(std::string_view(buf.data(), n))) return {};
    }
  }

 private:
  Error open() {
    HINTERNET session = hop_.pool ? hop_.pool->Session(api_, hop_.proxy) : nullptr;
    if (!session) {
      if (!keep(ownSession_, openSession(api_, hop_.proxy))) return lastError("opening a session");
      session = ownSession_;
    }
    HINTERNET connect = api_->Connect(session, Widen(hop_.url.host).c_str(),
                                      static_cast<INTERNET_PORT>(hop_.url.EffectivePort()), 0);
    if (!keep(connect_, connect)) return lastError("connecting");
    std::string target = (hop_.url.path.empty() ? "/" : hop_.url.path) + (hop_.url.hasQuery ? "?" + hop_.url.query : "");
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    if (hop_.url.scheme == "https") flags |= WINHTTP_FLAG_SECURE;
    HINTERNET request = api_->OpenRequest(connect_, Widen(hop_.method).c_str(), Widen(target).c_str(), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (!keep(request_, request)) return lastError("opening the request");
    return onRequest([&](HINTERNET r) {
             DWORD off = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
             // A request outside a pool goes on a connection of its own and leaves it
             // closed after it (Wine keeps one pool of connections for every session).
             if (!hop_.pool) off |= WINHTTP_DISABLE_KEEP_ALIVE;
             api_->SetOption(r, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off);
             DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
             api_->SetOption(r, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
             if (hop_.proxy && hop_.proxy->hasUserinfo) {
               // Given before the first request, so that WinHTTP answers the proxy's
               // challenge itself (Wine's does so only with these).
               auto [user, pass] = credentials();
               api_->SetOption(r, WINHTTP_OPTION_PROXY_USERNAME, user.data(), static_cast<DWORD>(user.size()));
               api_->SetOption(r, WINHTTP_OPTION_PROXY_PASSWORD, pass.data(), static_cast<DWORD>(pass.size()));
               SecureZeroMemory(pass.data(), pass.size() * sizeof(wchar_t));
             }
             DWORD_PTR self = reinterpret_cast<DWORD_PTR>(this);
             api_->SetOption(r, WINHTTP_OPTION_CONTEXT_VALUE, &self, sizeof self);
             api_->SetStatusCallback(r, &WinExchange::onStatus,
                                     WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER | WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0);
             return TRUE;
           })
               ? Error()
               : lastError("opening the request");
  }

  Error send(const std::wstring& headers) {
    for (int attempt = 0;; attempt++) {
      BOOL ok = onRequest([&](HINTERNET r) {
        return api_->SendRequest(r, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                 static_cast<DWORD>(headers.size()),
                                 hop_.body.empty() ? WINHTTP_NO_REQUEST_DATA : hop_.body.data(),
                                 static_cast<DWORD>(hop_.body.size()), static_cast<DWORD>(hop_.body.size()), 0);
      });
      if (ok) return {};
      DWORD code = GetLastError();
      // Wine names an unknown root in its own ways; the pin check below decides anyway.
      bool untrusted = code == ERROR_WINHTTP_SECURE_FAILURE || code == ERROR_WINHTTP_SECURE_INVALID_CA ||
                       code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR;
      if (attempt > 0 || !untrusted || !trusted()) {
        SetLastError(code);
        return lastError("sending the request");
      }
      // The server showed exactly the certificate a test asked us to trust: only the
      // missing root is overlooked; name and dates are still checked.
      onRequest([&](HINTERNET r) {
        DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
        return api_->SetOption(r, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
      });
    }
  }

  // Answers a proxy's 407: with the credentials of the proxy's URL (user and password
  // as written there, percent-decoded), else with the user's own Windows logon through
  // NTLM or Negotiate, which WinHTTP then carries out without a password ever passing
  // through here. False when the proxy takes nothing the client can offer.
  bool signIn() {
    DWORD schemes = 0, first = 0, target = 0;
    if (!onRequest([&](HINTERNET r) { return api_->QueryAuthSchemes(r, &schemes, &first, &target); }))
      return false;
    if (target != WINHTTP_AUTH_TARGET_PROXY) return false;
    auto pick = [&](std::initializer_list<DWORD> order) -> DWORD {
      for (DWORD s : order)
        if (schemes & s) return s;
      return 0;
    };
    if (hop_.proxy->hasUserinfo) {
      // A password goes in the clear with Basic only when the proxy offers nothing else.
      DWORD scheme = pick({WINHTTP_AUTH_SCHEME_NEGOTIATE, WINHTTP_AUTH_SCHEME_NTLM, WINHTTP_AUTH_SCHEME_BASIC});
      if (!scheme) return false;
      auto [u, p] = credentials();
      bool ok = onRequest([&](HINTERNET r) {
        return api_->SetCredentials(r, WINHTTP_AUTH_TARGET_PROXY, scheme, u.c_str(), p.c_str(), nullptr);
      });
      SecureZeroMemory(p.data(), p.size() * sizeof(wchar_t));
      return ok;
    }
    DWORD scheme = pick({WINHTTP_AUTH_SCHEME_NEGOTIATE, WINHTTP_AUTH_SCHEME_NTLM});
    if (!scheme) return false;
    return onRequest([&](HINTERNET r) {
      // The default policy gives the logon to intranet servers only; the proxy that
      // the user's own settings name is one the user already signs in to.
      DWORD low = WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW;
      api_->SetOption(r, WINHTTP_OPTION_AUTOLOGON_POLICY, &low, sizeof low);
      return api_->SetCredentials(r, WINHTTP_AUTH_TARGET_PROXY, scheme, nullptr, nullptr, nullptr);
    });
  }

  // Whether the reply is the proxy's refusal to sign us in: its 407, or a 401 that it
  // gave to the tunnel's CONNECT. WinHTTP hands the proxy's answer to CONNECT over as
  // the request's reply; one that came with no server certificate never passed
  // through TLS, so it is the proxy's and not the server's.
  bool proxyRefused(int status) {
    if (!hop_.proxy) return false;
    if (status == 407) return true;
    return status == 401 && hop_.url.scheme == "https" && serverCert().empty();
  }

  // The user and password of the proxy's URL, percent-decoded as libcurl reads them.
  std::pair<std::wstring, std::wstring> credentials() const {
    std::string_view info = hop_.proxy->userinfo, pass;
    if (auto c = info.find(':'); c != std::string_view::npos) {
      pass = info.substr(c + 1);
      info = info.substr(0, c);
    }
    return {Widen(PercentDecode(info)), Widen(PercentDecode(pass))};
  }

  bool trusted() {
    if (hop_.trustPEM.empty()) return false;
    std::string der = pemToDER(hop_.trustPEM);
    return !der.empty() && der == serverCert();
  }

  // The certificate (DER) that the server showed in this request's TLS handshake;
  // empty when there was none.
  std::string serverCert() {
    PCCERT_CONTEXT cert = nullptr;
    DWORD size = sizeof cert;
    if (!onRequest([&](HINTERNET r) { return api_->QueryOption(r, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size); }) ||
        !cert)
      return {};
    std::string der(reinterpret_cast<const char*>(cert->pbCertEncoded), cert->cbCertEncoded);
    // crypt32.dll is part of every Windows; without it the copy WinHTTP made is left over.
    auto freeCert = SystemFunction<decltype(&CertFreeCertificateContext)>("crypt32.dll", "CertFreeCertificateContext");
    if (freeCert) (*freeCert)(cert);
    return der;
  }

  Result<std::pair<int, std::vector<Header>>> readHead() {
    DWORD status = 0, size = sizeof status;
    if (!onRequest([&](HINTERNET r) {
          return api_->QueryHeaders(r, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                    WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
        }))
      return Fail(lastError("reading the status"));
    std::wstring raw;
    bool tooLarge = false;
    bool read = onRequest([&](HINTERNET r) {
      DWORD n = 0;
      api_->QueryHeaders(r, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &n,
                         WINHTTP_NO_HEADER_INDEX);
      if (n > kMaxHeaderBytes * 2) {
        tooLarge = true;
        return TRUE;
      }
      raw.assign(n / sizeof(wchar_t) + 1, L'\0');
      if (n && !api_->QueryHeaders(r, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &n,
                                   WINHTTP_NO_HEADER_INDEX))
        return FALSE;
      raw.resize(n / sizeof(wchar_t));
      return TRUE;
    });
    if (tooLarge) return Fail(Error::New("response headers too large"));
    if (!read) return Fail(lastError("reading the headers"));
    std::vector<Header> headers;
    std::string text = Narrow(raw);
    size_t pos = text.find("\r\n");  // past the status line
    while (pos != std::string::npos && pos + 2 < text.size()) {
      size_t next = text.find("\r\n", pos + 2);
      std::string_view line = std::string_view(text).substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      pos = next;
      auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      headers.push_back({std::string(text::TrimSpace(line.substr(0, colon))),
                         std::string(text::TrimSpace(line.substr(colon + 1)))});
    }
    return std::pair{static_cast<int>(status), std::move(headers)};
  }

  static void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
    auto* self = reinterpret_cast<WinExchange*>(context);
    if (!self || !self->sink_) return;
    if (status == WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER)
      self->sink_->Progress(self->hop_.url.scheme == "https" ? Phase::Handshaking : Phase::Waiting);
    else if (status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST || status == WINHTTP_CALLBACK_STATUS_REQUEST_SENT)
      self->sink_->Progress(Phase::Waiting);
  }

  // One call on the request handle, which is read here under the lock and marked in
  // use, so that Abort closes it only while this call runs. After an Abort the call
  // counts as cancelled and the handle is not used again.
  template <class F>
  BOOL onRequest(F&& call) {
    HINTERNET r;
    {
      std::lock_guard lock(mu_);
      if (aborted_ || !request_) {
        SetLastError(ERROR_WINHTTP_OPERATION_CANCELLED);
        return FALSE;
      }
      r = request_;
      busy_ = true;
    }
    BOOL ok = call(r);
    DWORD code = GetLastError();
    std::lock_guard lock(mu_);
    busy_ = false;
    if (aborted_) {
      ok = FALSE;
      code = ERROR_WINHTTP_OPERATION_CANCELLED;
    }
    SetLastError(code);
    return ok;
  }

  // Stores a fresh handle unless Abort came first, in which case it is closed at once.
  bool keep(HINTERNET& slot, HINTERNET h) {
    std::lock_guard lock(mu_);
    if (!h) return false;
    if (aborted_) {
      api_->CloseHandle(h);
      SetLastError(ERROR_WINHTTP_OPERATION_CANCELLED);
      return false;
    }
    slot = h;
    return true;
  }

  Hop hop_;  // holds the pool, so a kept session outlives the handles opened on it
  const API* api_ = nullptr;
  Sink* sink_ = nullptr;
  Mutex mu_;
  // Under mu_. The worker alone opens these; Abort may close request_ only while busy_.
  bool aborted_ = false, busy_ = false;
  HINTERNET ownSession_ = nullptr, connect_ = nullptr, request_ = nullptr;
};

}  // namespace

// WinHTTP reaches servers through a plain http proxy only: no TLS to the proxy, no SOCKS.
bool ProxySupported(std::string_view scheme) { return scheme == "http"; }

Result<std::shared_ptr<Exchange>> Open(const Hop& hop) { return std::shared_ptr<Exchange>(std::make_shared<WinExchange>(hop)); }

}  // namespace tervan::sys::http::backend
