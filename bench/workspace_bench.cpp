// Figures for the download and the configuration guards, each beside a floor doing
// the same work measured in the same run (sha256sum; cp -a, then sync of every file
// and folder copied, since the guards put each copy on the disk). Best of three runs.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "rustdesk/download.h"
#include "rustdesk/guard.h"
#include "sys/crypto/sha256.h"
#include "sys/files/fs.h"
#include "sys/program/env.h"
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

// Peak resident memory of this process so far, in MiB.
double peakMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024;
}

// Runs fn in a child process (its own peak memory) and returns what it wrote, one line.
std::string inChild(const std::function<std::string()>& fn) {
  int p[2];
  if (pipe(p) != 0) return "";
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    std::string out = fn();
    (void)!write(p[1], out.data(), out.size());
    _exit(0);
  }
  close(p[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  close(p[0]);
  waitpid(pid, nullptr, 0);
  return out;
}

// The pinned download (TLS from a loopback host, SHA-256, writing the file) beside
// sha256sum of the same bytes read from disk, for two sizes; each download runs in a
// child whose peak memory must not grow with the size.
void downloadBench(const std::string& work) {
  const std::string dest = sys::Join({work, "download"}), plain = sys::Join({work, "plain"});
  std::printf("pinned download over loopback TLS, beside sha256sum of the same bytes on disk (best of 3)\n");
  double worst = 1e300, peaks[2] = {0, 0};
  int k = 0;
  for (long long mib : {64LL, 128LL}) {
    const long long n = mib << 20;
    std::string line = inChild([&]() -> std::string {
      wstest::ReleaseHost host([&](const wstest::HostRequest&, wstest::HostReply& w) {
        if (w.Head(200, {}, n)) sendPattern([&w](std::string_view d) { return w.Write(d); }, n);
      });
      auto h = sys::Sha256::New();
      sendPattern([&](std::string_view d) { return h->Update(d), true; }, n);
      const std::string digest = *h->HexDigest();
      rustdesk::pins p;
      p.testTrustPEM = host.certPEM();
      double before = peakMiB();
      double ms = bestMs([&] { (void)sys::Remove(dest); }, [&] {
        if (Error e = rustdesk::downloadFrom(p, Context::Background(), host.URL("/f"), digest, dest))
          std::printf("  download failed: %s\n", e.text().c_str());
      });
      (void)sys::Remove(dest);
      return std::to_string(ms) + " " + std::to_string(peakMiB() - before);
    });
    double ms = 0, grew = 0;
    if (std::sscanf(line.c_str(), "%lf %lf", &ms, &grew) != 2) {
      std::printf("  the %lld MiB download did not report\n", mib);
      return;
    }
    {
      auto f = sys::File::Create(plain, 0600);
      sendPattern([&](std::string_view d) { return !f->Write(d); }, n);
      (void)f->Close();
    }
    const std::string cmd = "sha256sum '" + plain + "' >/dev/null";
    double sumMs = bestMs([] {}, [&] {
      if (std::system(cmd.c_str()) != 0) std::printf("  sha256sum failed\n");
    });
    (void)sys::Remove(plain);
    double ratio = sumMs / ms;  // throughput of the download over that of sha256sum
    std::printf("  %4lld MiB: download %7.1f ms (%6.1f MiB/s), sha256sum %7.1f ms (%6.1f MiB/s): %.2fx; "
                "peak memory grew %.1f MiB\n",
                mib, ms, double(mib) / (ms / 1000), sumMs, double(mib) / (sumMs / 1000), ratio, grew);
    worst = std::min(worst, ratio);
    peaks[k++] = grew;
  }
  std::printf("FIGURE download_throughput %.2fx sha256sum (goal >= 0.9x)\n", worst);
  std::printf("FIGURE download_memory_growth 64 MiB: %.1f MiB, 128 MiB: %.1f MiB (goal: no growth with size)\n",
              peaks[0], peaks[1]);
}

// Snapshot and restore of a 10,000-file configuration beside cp -a there and back,
// each followed by a sync of what it copied.
void guardBench(const std::string& work) {
  const int dirs = 100, perDir = 100, size = 1024;
  const std::string live = sys::Join({work, "config"}), backup = sys::Join({work, "run", "backup", "0"});
  const std::string copy = sys::Join({work, "cp-copy"}), back = sys::Join({work, "cp-back"});
  std::string data(size, 'c');
  for (int d = 0; d < dirs; ++d) {
    std::string sub = sys::Join({live, "peers" + std::to_string(d)});
    (void)sys::MkdirAll(sub, 0700);
    for (int f = 0; f < perDir; ++f) (void)sys::WriteFile(sys::Join({sub, std::to_string(f) + ".toml"}), data, 0600);
  }
  // What RustDesk does to it meanwhile: a file in each folder changed, one added.
  auto touch = [&] {
    for (int d = 0; d < dirs; ++d) {
      std::string sub = sys::Join({live, "peers" + std::to_string(d)});
      (void)sys::WriteFile(sys::Join({sub, "0.toml"}), "changed", 0600);
      (void)sys::WriteFile(sys::Join({sub, "new.toml"}), "new", 0600);
    }
  };
  std::printf("configuration directory of %d files, %.1f MiB (best of 3)\n", dirs * perDir,
              double(dirs * perDir * size) / (1 << 20));
  double snap = bestMs([&] { (void)sys::RemoveAll(sys::Join({work, "run"})); }, [&] {
    auto [g, e] = rustdesk::snapshotGuard(live, backup);
    if (e) std::printf("  snapshot failed: %s\n", e.text().c_str());
  });
  report("snapshotGuard", snap, 0);
  double same = bestMs([] {}, [&] { (void)rustdesk::restoreGuard(live, backup, true); });
  report("restoreGuard, nothing changed", same, 0);
  double restore = bestMs(touch, [&] { (void)rustdesk::restoreGuard(live, backup, true); });
  report("restoreGuard, 100 files changed, 100 added", restore, 0);
  // GNU sync given files fsyncs each of them.
  auto flushed = [](const std::string& from, const std::string& to) {
    return "cp -a '" + from + "' '" + to + "' && find '" + to + "' -exec sync {} +";
  };
  const std::string there = flushed(live, copy), again = flushed(copy, back);
  double cpThere = bestMs([&] { (void)sys::RemoveAll(copy); }, [&] {
    if (std::system(there.c_str()) != 0) std::printf("  cp failed\n");
  });
  double cpBack = bestMs([&] { (void)sys::RemoveAll(back); }, [&] {
    if (std::system(again.c_str()) != 0) std::printf("  cp failed\n");
  });
  report("cp -a of the same tree, then sync", cpThere, 0);
  report("cp -a of the copy back, then sync", cpBack, 0);
  std::printf("FIGURE guard_snapshot_restore %.2fx cp -a and sync both ways (goal <= 1.5x)\n",
              (snap + restore) / (cpThere + cpBack));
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
