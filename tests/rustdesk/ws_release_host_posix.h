#pragma once
// A local HTTPS release host on 127.0.0.1 for the download tests and the benchmark:
// real sockets and real TLS with a certificate made at start for localhost and
// 127.0.0.1. Each connection carries one request and is answered by the handler.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tervan::wstest {

struct HostRequest {
  std::string method, path;
  std::string host, agent;  // the Host and User-Agent headers
};

// What a handler writes; false once the client has gone.
class HostReply {
 public:
  virtual ~HostReply() = default;
  // Status line and headers; Content-Length is added when length >= 0.
  virtual bool Head(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                    long long length) = 0;
  virtual bool Write(std::string_view data) = 0;
};

class ReleaseHost {
 public:
  using Handler = std::function<void(const HostRequest&, HostReply&)>;
  explicit ReleaseHost(Handler h);
  ~ReleaseHost();  // stops accepting and waits for every connection to end
  ReleaseHost(const ReleaseHost&) = delete;
  ReleaseHost& operator=(const ReleaseHost&) = delete;

  bool ok() const;
  int port() const;
  const std::string& certPEM() const;  // to trust in the client
  // "https://<host>:<port><path>"
  std::string URL(std::string_view path, std::string_view host = "127.0.0.1") const;
  // Set when the host is going away; long handlers watch it.
  const std::atomic<bool>& stopping() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Deterministic bytes that are not all alike: byte i of the stream is pattern(i).
inline char PatternByte(unsigned long long i) { return char((i * 2654435761ull) >> 13); }
void FillPattern(char* buf, size_t n, unsigned long long offset);

}  // namespace tervan::wstest
