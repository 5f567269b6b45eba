// Figures for the download and the configuration guards, each beside a plain
// baseline doing the same work without our checks. Best of three runs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "rustdesk/download.h"
#include "rustdesk/guard.h"
#include "sys/env.h"
#include "sys/fs.h"
#include "sys/sha256.h"
#include "ws_release_host_posix.h"

namespace {

using namespace tervan;
using Clock = std::chrono::steady_clock;

double bestMs(const std::function<void()>& setup, const std::function<void()>& run) {
  double best = 1e300;
  for (int i = 0; i < 3; ++i) {
    setup();
    auto t0 = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return best;
}

void report(const char* what, double ms, double mib) {
  if (mib > 0) std::printf("  %-48s %9.1f ms  %8.1f MiB/s\n", what, ms, mib / (ms / 1000));
  else std::printf("  %-48s %9.1f ms\n", what, ms);
}

void sendPattern(const std::function<bool(std::string_view)>& write, long long n) {
  std::string buf(1 << 16, '\0');
  for (long long sent = 0; sent < n;) {
    size_t k = size_t(std::min<long long>(n - sent, (long long)buf.size()));
    wstest::FillPattern(buf.data(), k, (unsigned long long)sent);
    if (!write(std::string_view(buf.data(), k))) return;
    sent += (long long)k;
  }
}

// The same bytes over a plain loopback TCP connection into a file: no TLS, no hash.
void plainCopy(long long n, const std::string& dest) {
  int ls = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(ls, 1);
  ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
  std::thread server([&] {
    int c = ::accept(ls, nullptr, nullptr);
    sendPattern([c](std::string_view d) { return ::send(c, d.data(), d.size(), MSG_NOSIGNAL) == ssize_t(d.size()); }, n);
    ::close(c);
  });
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  auto f = sys::File::Create(dest, 0600);
  char buf[1 << 16];
  for (ssize_t got; (got = ::recv(s, buf, sizeof buf, 0)) > 0;) (void)f->Write(std::string_view(buf, size_t(got)));
  (void)f->Close();
  ::close(s);
  server.join();
  ::close(ls);
}

void downloadBench(const std::string& work) {
  const long long n = rustdesk::kMaxDownload;
  const double mib = double(n) / (1 << 20);
  wstest::ReleaseHost host([&](const wstest::HostRequest&, wstest::HostReply& w) {
    if (w.Head(200, {}, n)) sendPattern([&w](std::string_view d) { return w.Write(d); }, n);
  });
  auto h = sys::Sha256::New();
  sendPattern([&](std::string_view d) { return h->Update(d), true; }, n);
  const std::string digest = *h->HexDigest();
  rustdesk::pins p;
  p.testTrustPEM = host.certPEM();
  const std::string dest = sys::Join({work, "download"});

  std::printf("download of %.0f MiB over loopback\n", mib);
  report("download (TLS, SHA-256, file)", bestMs([&] { (void)sys::Remove(dest); }, [&] {
           if (Error e = rustdesk::downloadFrom(p, Context::Background(), host.URL("/f"), digest, dest))
             std::printf("  download failed: %s\n", e.text().c_str());
         }), mib);
  report("plain TCP copy of the same bytes into a file", bestMs([&] { (void)sys::Remove(dest); }, [&] { plainCopy(n, dest); }),
         mib);
  std::string bytes(size_t(n), '\0');
  wstest::FillPattern(bytes.data(), bytes.size(), 0);
  report("SHA-256 of the same bytes in memory", bestMs([] {}, [&] {
           auto s = sys::Sha256::New();
           s->Update(bytes);
           (void)s->HexDigest();
         }), mib);
  (void)sys::Remove(dest);
}

void guardBench(const std::string& work) {
  const int dirs = 100, perDir = 100, size = 1024;
  const std::string live = sys::Join({work, "config"}), backup = sys::Join({work, "run", "backup", "0"});
  const std::string copy = sys::Join({work, "cp-copy"});
  std::string data(size, 'c');
  for (int d = 0; d < dirs; ++d) {
    std::string sub = sys::Join({live, "peers" + std::to_string(d)});
    (void)sys::MkdirAll(sub, 0700);
    for (int f = 0; f < perDir; ++f) (void)sys::WriteFile(sys::Join({sub, std::to_string(f) + ".toml"}), data, 0600);
  }
  std::printf("configuration directory of %d files, %.1f MiB\n", dirs * perDir, double(dirs * perDir * size) / (1 << 20));
  report("snapshotGuard", bestMs([&] { (void)sys::RemoveAll(sys::Join({work, "run"})); }, [&] {
           auto [g, e] = rustdesk::snapshotGuard(live, backup);
           if (e) std::printf("  snapshot failed: %s\n", e.text().c_str());
         }), 0);
  report("restoreGuard, nothing changed", bestMs([] {}, [&] { (void)rustdesk::restoreGuard(live, backup, true); }), 0);
  report("restoreGuard, 100 files changed, 100 added", bestMs([&] {
           for (int d = 0; d < dirs; ++d) {
             std::string sub = sys::Join({live, "peers" + std::to_string(d)});
             (void)sys::WriteFile(sys::Join({sub, "0.toml"}), "changed", 0600);
             (void)sys::WriteFile(sys::Join({sub, "new.toml"}), "new", 0600);
           }
         }, [&] { (void)rustdesk::restoreGuard(live, backup, true); }), 0);
  const std::string cp = "cp -a '" + live + "' '" + copy + "'";
  report("cp -a of the same tree", bestMs([&] { (void)sys::RemoveAll(copy); }, [&] {
           if (std::system(cp.c_str()) != 0) std::printf("  cp failed\n");
         }), 0);
}

}  // namespace

int main() {
  using namespace tervan;
  std::string work = sys::Join({sys::TempDir(), "tervan-bench-" + std::to_string(::getpid())});
  if (Error e = sys::MkdirAll(work, 0700)) {
    std::printf("cannot make %s: %s\n", work.c_str(), e.text().c_str());
    return 1;
  }
  downloadBench(work);
  guardBench(work);
  (void)sys::RemoveAll(work);
  return 0;
}
