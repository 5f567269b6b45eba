// The WinHTTP back end, synchronous, one session per request. winhttp.dll (and
// crypt32.dll for the test-only trust) come from the system directory at run time.
// Abort closes the handles: real Windows then ends a pending call at once; Wine's does
// not, which the shared layer covers by no longer waiting for this worker.
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <atomic>
#include <mutex>

#include "base/text.h"
#include "sys/http_backend.h"
#include "sys/syslib.h"
#include "sys/wide.h"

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

class WinExchange final : public Exchange {
 public:
  explicit WinExchange(Hop hop) : hop_(std::move(hop)) {}
  ~WinExchange() override { closeAll(); }

  void Abort() override {
    aborted_ = true;
    closeAll();
  }

  Error Run(Sink& sink) override {
    auto api = winhttp();
    if (!api) return api.error();
    api_ = *api;
    sink_ = &sink;
    if (Error e = open()) return e;
    std::wstring headers;
    for (const auto& h : hop_.headers) headers += Widen(h.name + ": " + h.value + "\r\n");
    if (Error e = send(headers)) return e;
    sink.Progress(Phase::Waiting);
    if (aborted_ || !api_->ReceiveResponse(request_, nullptr)) return lastError("receiving the reply");
    auto head = readHead();
    if (!head) return head.error();
    if (!sink.Head(head->first, std::move(head->second))) return {};
    std::string buf(64 * 1024, '\0');
    for (;;) {
      DWORD n = 0;
      if (aborted_ || !api_->ReadData(request_, buf.data(), static_cast<DWORD>(buf.size()), &n))
        return lastError("reading the body");
      if (n == 0) return {};
      if (!sink.Body(std::string_view(buf.data(), n))) return {};
    }
  }

 private:
  Error open() {
    std::wstring proxy;
    if (hop_.proxy) proxy = Widen(hop_.proxy->HostPort());
    // No agent: the caller's User-Agent header is the only one sent.
    HINTERNET session = api_->Open(L"", hop_.proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                                   hop_.proxy ? proxy.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!keep(session_, session)) return lastError("opening a session");
    // Every limit is kept by the shared layer; WinHTTP's own would cut in first.
    api_->SetTimeouts(session_, 0, 0, 0, 0);
    HINTERNET connect = api_->Connect(session_, Widen(hop_.url.host).c_str(),
                                      static_cast<INTERNET_PORT>(hop_.url.EffectivePort()), 0);
    if (!keep(connect_, connect)) return lastError("connecting");
    std::string target = (hop_.url.path.empty() ? "/" : hop_.url.path) + (hop_.url.hasQuery ? "?" + hop_.url.query : "");
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    if (hop_.url.scheme == "https") flags |= WINHTTP_FLAG_SECURE;
    HINTERNET request = api_->OpenRequest(connect_, Widen(hop_.method).c_str(), Widen(target).c_str(), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (!keep(request_, request)) return lastError("opening the request");
    DWORD off = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
    api_->SetOption(request_, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off);
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    api_->SetOption(request_, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    if (hop_.proxy && hop_.proxy->hasUserinfo) {
      std::string user = hop_.proxy->userinfo, pass;
      if (auto c = user.find(':'); c != std::string::npos) {
        pass = user.substr(c + 1);
        user.resize(c);
      }
      std::wstring u = Widen(user), p = Widen(pass);
      api_->SetOption(request_, WINHTTP_OPTION_PROXY_USERNAME, u.data(), static_cast<DWORD>(u.size()));
      api_->SetOption(request_, WINHTTP_OPTION_PROXY_PASSWORD, p.data(), static_cast<DWORD>(p.size()));
    }
    DWORD_PTR self = reinterpret_cast<DWORD_PTR>(this);
    api_->SetOption(request_, WINHTTP_OPTION_CONTEXT_VALUE, &self, sizeof self);
    api_->SetStatusCallback(request_, &WinExchange::onStatus,
                            WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER | WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0);
    return {};
  }

  Error send(const std::wstring& headers) {
    for (int attempt = 0;; attempt++) {
      BOOL ok = !aborted_ && api_->SendRequest(request_, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                               static_cast<DWORD>(headers.size()),
                                               hop_.body.empty() ? WINHTTP_NO_REQUEST_DATA : hop_.body.data(),
                                               static_cast<DWORD>(hop_.body.size()), static_cast<DWORD>(hop_.body.size()), 0);
      if (ok) return {};
      DWORD code = GetLastError();
      // Wine names an unknown root in its own ways; the pin check below decides anyway.
      bool untrusted = code == ERROR_WINHTTP_SECURE_FAILURE || code == ERROR_WINHTTP_SECURE_INVALID_CA ||
                       code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR;
      if (attempt > 0 || aborted_ || !untrusted || !trusted()) {
        SetLastError(code);
        return lastError("sending the request");
      }
      // The server showed exactly the certificate a test asked us to trust: only the
      // missing root is overlooked; name and dates are still checked.
      DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      api_->SetOption(request_, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
    }
  }

  bool trusted() {
    if (hop_.trustPEM.empty()) return false;
    auto freeCert = SystemFunction<decltype(&CertFreeCertificateContext)>("crypt32.dll", "CertFreeCertificateContext");
    if (!freeCert) return false;
    PCCERT_CONTEXT cert = nullptr;
    DWORD size = sizeof cert;
    if (!api_->QueryOption(request_, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) || !cert) return false;
    std::string der = pemToDER(hop_.trustPEM);
    bool same = !der.empty() && der.size() == cert->cbCertEncoded &&
                memcmp(der.data(), cert->pbCertEncoded, der.size()) == 0;
    (*freeCert)(cert);
    return same;
  }

  Result<std::pair<int, std::vector<Header>>> readHead() {
    DWORD status = 0, size = sizeof status;
    if (aborted_ || !api_->QueryHeaders(request_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return Fail(lastError("reading the status"));
    size = 0;
    api_->QueryHeaders(request_, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                       WINHTTP_NO_HEADER_INDEX);
    if (size > kMaxHeaderBytes * 2) return Fail(Error::New("response headers too large"));
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    if (size && !api_->QueryHeaders(request_, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                                    raw.data(), &size, WINHTTP_NO_HEADER_INDEX))
      return Fail(lastError("reading the headers"));
    raw.resize(size / sizeof(wchar_t));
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

  // Stores a fresh handle unless Abort came first, in which case it is closed at once.
  bool keep(std::atomic<HINTERNET>& slot, HINTERNET h) {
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

  // Each handle is closed once, by whichever of Abort and the destructor comes first.
  void closeAll() {
    std::lock_guard lock(mu_);
    for (auto* slot : {&request_, &connect_, &session_})
      if (HINTERNET h = slot->exchange(nullptr); h && api_) api_->CloseHandle(h);
  }

  Hop hop_;
  const API* api_ = nullptr;
  Sink* sink_ = nullptr;
  std::mutex mu_;
  std::atomic<bool> aborted_{false};
  // Atomic so that after Abort the worker sees null, never a closed (reusable) value.
  std::atomic<HINTERNET> session_{nullptr}, connect_{nullptr}, request_{nullptr};
};

}  // namespace

// WinHTTP reaches servers through a plain http proxy only: no TLS to the proxy, no SOCKS.
bool ProxySupported(std::string_view scheme) { return scheme == "http"; }

Result<std::shared_ptr<Exchange>> Open(const Hop& hop) { return std::shared_ptr<Exchange>(std::make_shared<WinExchange>(hop)); }

}  // namespace tervan::sys::http::backend
