// The pinned download against a local HTTPS release host over real loopback sockets.
// (The Windows build has no TLS server library to stand one up in-process; what
// differs there is the HTTP back end, which the HTTP layer's own tests cover.)
#include <gtest/gtest.h>

#include <thread>

#include "base/text.h"
#include "rustdesk/download.h"
#include "rustdesk/errors.h"
#include "sys/crypto/sha256.h"
#include "sys/files/fs.h"
#include "ws_fixture.h"
#include "ws_release_host_posix.h"

namespace tervan::rustdesk {
namespace {

using wstest::HostReply;
using wstest::HostRequest;
using wstest::TempDir;

// The body of n pattern bytes, sent in pieces.
void sendPattern(HostReply& w, long long n) {
  // One buffer of 1 MiB is reused, so a body of 128 MiB never has to be in memory at once.
  std::string buf(1 << 20, '\0');
  for (long long sent = 0; sent < n;) {
    size_t k = size_t(std::min<long long>(n - sent, (long long)buf.size()));
    // The offset makes the pattern run on across pieces. digestOf fills its buffer in the same
    // way, and the two must stay in step or correct downloads would fail their digest.
    wstest::FillPattern(buf.data(), k, (unsigned long long)sent);
    // A failed write ends the body early, for instance when the client has given up on a file that
    // is too large.
    if (!w.Write(std::string_view(buf.data(), k))) return;
    sent += (long long)k;
  }
}

std::string digestOf(long long n) {
  auto h = sys::Sha256::New();
  std::string buf(1 << 20, '\0');
  for (long long done = 0; done < n;) {
    size_t k = size_t(std::min<long long>(n - done, (long long)buf.size()));
    wstest::FillPattern(buf.data(), k, (unsigned long long)done);
    h->Update(std::string_view(buf.data(), k));
    done += (long long)k;
  }
  return *h->HexDigest();
}

// Changes only the hex letters, so the digest keeps its value but not its spelling. The download
// must refuse it all the same: digests are compared as lowercase text.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'f') c = char(c - 'a' + 'A');
  return s;
}

// Routes: /file/N (N pattern bytes), /status/C, /hops/K/N (K redirects, then
// /file/N), /to?URL (one redirect to URL), /slow (a body that trickles on).
struct DownloadTest : ::testing::Test {
  // The order of the members matters. dest is built from t, and host comes after lastAgent because
  // its handler writes there; members are destroyed in reverse, so the host goes before the data
  // its handler uses.
  TempDir t;
  std::string dest = t / "download";
  std::string lastAgent;
  wstest::ReleaseHost host{[this](const HostRequest& r, HostReply& w) { route(r, w); }};
  pins p;

  void SetUp() override {
    ASSERT_TRUE(host.ok());
    p.allowed = {"localhost", "127.0.0.1"};
    p.testTrustPEM = host.certPEM();
  }

  void route(const HostRequest& r, HostReply& w) {
    lastAgent = r.agent;
    long long a = 0, b = 0;
    if (std::sscanf(r.path.c_str(), "/file/%lld", &a) == 1) {
      if (w.Head(200, {}, a)) sendPattern(w, a);
    } else if (std::sscanf(r.path.c_str(), "/status/%lld", &a) == 1) {
      if (w.Head(int(a), {}, 4)) w.Write("nope");
    } else if (std::sscanf(r.path.c_str(), "/hops/%lld/%lld", &a, &b) == 2) {
      // Counts down to the file: /hops/3/10 leads to /hops/2/10, /hops/1/10 and then /file/10,
      // three redirects in all. The locations are relative, so the client must resolve them
      // against the current URL.
      std::string next = a > 1 ? "/hops/" + std::to_string(a - 1) + "/" + std::to_string(b) : "/file/" + std::to_string(b);
      w.Head(302, {{"Location", next}}, 0);
    } else if (r.path.starts_with("/to?")) {
      w.Head(302, {{"Location", r.path.substr(4)}}, 0);
    } else if (r.path == "/slow") {
      // Announces 100 MiB, below the 128 MiB limit, so the size check does not end the download
      // before the cancellation does.
      if (!w.Head(200, {}, 100 << 20)) return;
      std::string piece(4096, 'x');
      while (!host.stopping() && w.Write(piece)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else {
      w.Head(404, {}, 0);
    }
  }

  Error get(const std::string& path, const std::string& digest) {
    return downloadFrom(p, Context::Background(), host.URL(path), digest, dest);
  }
  // Only "does not exist" counts. Another Lstat error proves nothing about the file and must not
  // pass.
  bool destGone() const { return sys::Lstat(dest).error().Is(sys::ErrNotExist); }
};

TEST_F(DownloadTest, RefusesAnythingButTheVerifiedFileAndLeavesNoFile) {
  const std::string d10 = digestOf(10);
  // One byte over the limit, and the row gives the digest that really belongs to that body, so
  // size is the only ground for refusal.
  const long long over = kMaxDownload + 1;
  // Allowed host, right port and right digest: only the http scheme is wrong.
  const std::string plain = "http://127.0.0.1:" + std::to_string(host.port()) + "/file/10";
  struct Case {
    std::string path, digest;
    Error is;           // the error to find, or none
    std::string text;   // else the exact text
  };
  // Six redirects are refused here and five are accepted in the next test, which fixes the limit
  // from both sides.
  const Case cases[] = {
      {"/status/404", d10, {}, "http 404"},
      {"/status/206", d10, {}, "http 206"},
      {"/status/304", d10, {}, "http 304"},
      {"/file/10", upper(d10), ErrSHA256Mismatch, ""},
      {"/file/11", d10, ErrSHA256Mismatch, ""},
      {"/file/" + std::to_string(over), digestOf(over), ErrTooLarge, ""},
      {"/to?" + plain, d10, ErrRedirectRefused, ""},
      {"/to?https://127.0.0.2:" + std::to_string(host.port()) + "/file/10", d10, ErrRedirectRefused, ""},
      {"/hops/6/10", d10, ErrRedirectRefused, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 60));
    Error e = get(c.path, c.digest);
    ASSERT_TRUE(e);
    if (c.is) {
      EXPECT_TRUE(e.Is(c.is)) << e.text();
      EXPECT_NE(e.text().find(c.is.text()), std::string::npos) << e.text();
    } else {
      EXPECT_EQ(e.text(), c.text);
    }
    // Checked after each failure, as some come before the body and others, such as a wrong digest,
    // only once it has been read.
    EXPECT_TRUE(destGone());
  }
  EXPECT_TRUE(downloadFrom(p, Context::Background(), plain, d10, dest)) << "https only";
  EXPECT_TRUE(destGone());
}

TEST_F(DownloadTest, AcceptsTheFileUpTo128MiBThroughAllowedRedirects) {
  struct Case {
    std::string path;
    long long n;
    bool existing;  // an older, longer file is at the destination
  };
  const std::string port = std::to_string(host.port());
  // The first row is exactly at the limit. LOCALHOST shows that letter case does not matter in a
  // host name, and the third row adds its own redirect to three hops, four in all.
  const Case cases[] = {
      {"/file/" + std::to_string(kMaxDownload), kMaxDownload, false},
      {"/to?https://LOCALHOST:" + port + "/file/1000", 1000, true},
      {"/to?https://localhost:" + port + "/hops/3/1000", 1000, false},
      {"/hops/5/1000", 1000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    (void)sys::Remove(dest);
    // The old file has 5000 bytes and the new one 1000. If the old content were not cut off, the
    // size below would still be 5000.
    if (c.existing) wstest::Put(dest, std::string(5000, 'z'));
    Error e = get(c.path, digestOf(c.n));
    ASSERT_FALSE(e) << e.text();
    auto fi = sys::Lstat(dest);
    ASSERT_TRUE(fi);
    EXPECT_EQ((long long)fi->size, c.n) << "written from the start";
    // The mode is checked only where the download itself created the file.
    if (!c.existing) {
      EXPECT_EQ(fi->mode, 0600u);
    }
    // The large file is not compared byte by byte; its size and the digest check inside
    // downloadFrom cover it.
    if (c.n < 5000) {
      std::string want(size_t(c.n), '\0');
      wstest::FillPattern(want.data(), want.size(), 0);
      EXPECT_EQ(sys::ReadFile(dest).value_or(""), want);
    }
  }
  EXPECT_EQ(lastAgent, "quillo-tervan");
}

TEST_F(DownloadTest, CancellingDuringTheCopyLeavesNoFile) {
  CancelableContext ctx(Context::Background());
  Error result;
  // The download blocks, so it needs a thread of its own while the test watches the file. result
  // is read only after join, when nothing writes to it any more.
  std::thread run([&] { result = downloadFrom(p, ctx, host.URL("/slow"), digestOf(1), dest); });
  // Wait for bytes to reach the file (no time is asserted; the bound only ends a hang).
  for (int i = 0; i < 6000; ++i) {
    // Cancelling before any byte has arrived would test the connection phase, not the copy. The
    // loop gives up after 6000 waits of 10 ms, about a minute.
    auto fi = sys::Lstat(dest);
    if (fi && fi->size > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ctx.Cancel();
  run.join();
  EXPECT_TRUE(result.Is(ErrCanceled)) << result.text();
  EXPECT_TRUE(destGone());
}

TEST(Download, PinnedTableAndUnpack) {
  EXPECT_TRUE(Supported());
  EXPECT_FALSE(pinned().table.contains("linux/arm64")) << "its digest is not verified";
  EXPECT_EQ(pinned().allowed, (std::set<std::string>{"github.com", "objects.githubusercontent.com",
                                                     "release-assets.githubusercontent.com"}));
  for (const auto& [key, a] : pinned().table) {
    EXPECT_TRUE(a.URL.starts_with("https://github.com/rustdesk/rustdesk/releases/download/1.4.9/")) << key;
    EXPECT_EQ(a.SHA256.size(), 64u) << key;
    // Lowercase is required, not just tidy: an uppercase digest in the table would make each
    // download from that entry fail as a mismatch.
    EXPECT_EQ(a.SHA256.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
  }

  TempDir t;
  wstest::Put(t / "download", "program");
  wstest::Put(t / "rustdesk.exe", "older");
  // The download is moved over the older program, not copied, so the file has the new content and
  // a second call finds no source.
  auto exe = unpack(Context::Background(), t.path(), t / "download");
  ASSERT_TRUE(exe) << exe.error().text();
  EXPECT_EQ(*exe, t / "rustdesk.exe");
  EXPECT_EQ(sys::ReadFile(*exe).value_or(""), "program");
  EXPECT_FALSE(unpack(Context::Background(), t.path(), t / "download")) << "nothing left to move";
}

}  // namespace
}  // namespace tervan::rustdesk
