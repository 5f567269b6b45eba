#include "rustdesk/download.h"

#include <optional>

#include "base/text.h"
#include "rustdesk/errors.h"
#include "rustdesk/locations.h"
#include "sys/crypto/sha256.h"
#include "sys/files/fs.h"
#include "sys/http/http.h"

namespace tervan::rustdesk {

const Error ErrRedirectRefused = Error::New("redirect non consentito");
const Error ErrTooLarge = Error::New("file troppo grande");

const pins& pinned() {
  static const pins p = [] {
    const std::string base = "https://github.com/rustdesk/rustdesk/releases/download/1.4.9/";
    pins v;
    v.table = {
        {"windows/amd64",
         {base + "rustdesk-1.4.9-x86_64.exe", "eaedeb0088e687bf46f7c46a9c6ea5493ce51f3134dfd6acbedb47b5b9136274"}},
        {"darwin/arm64",
         {base + "rustdesk-1.4.9-aarch64.dmg", "f7935597b247d42c8f2a2ed71176a9f5868018cd9e1a33b8096418a668c8caf0"}},
        {"darwin/amd64",
         {base + "rustdesk-1.4.9-x86_64.dmg", "fa1129a0635019f9c5841937942cc2b08be028a192f47c009edde7e53812904e"}},
        {"linux/amd64",
         {base + "rustdesk-1.4.9-x86_64.AppImage", "7902cd60a4f29817eebe2668a15c9a1952ac690e8f7b07bfe7620fedd4e28217"}},
        // linux/arm64 stays out until its digest has been verified.
    };
    v.allowed = {"github.com", "objects.githubusercontent.com", "release-assets.githubusercontent.com"};
    return v;
  }();
  return p;
}

bool Supported() { return pinned().table.contains(kPlatformKey); }

Error download(const Context& ctx, const std::string& url, const std::string& sha256, const std::string& dest) {
  return downloadFrom(pinned(), ctx, url, sha256, dest);
}

namespace {

sys::http::Options options(const pins& p) {
  sys::http::Options o;
  o.limits = kDownloadLimits;
  o.maxBody = kMaxDownload + 1;  // one byte more tells a file that is too large
  o.testTrustPEM = p.testTrustPEM;
  o.redirect = [&allowed = p.allowed](const sys::http::URL& target, int requests) -> Result<sys::http::RedirectAction> {
    if (requests > 5 || target.scheme != "https" || !allowed.contains(text::ToLowerASCII(target.host)))
      return Fail(ErrRedirectRefused);
    return sys::http::RedirectAction::Follow;
  };
  return o;
}

// The file and the digest, written on the HTTP layer's worker through its hooks;
// the layer never calls them once Do has returned.
struct Sink {
  const std::string& dest;
  sys::File file;
  std::optional<sys::Sha256> hash;
  bool opened = false;

  Error Open() {
    auto h = sys::Sha256::New();
    if (!h) return h.error();
    hash.emplace(std::move(*h));
    auto f = sys::File::Create(dest, 0600);
    if (!f) return f.error();
    file = std::move(*f);
    opened = true;
    return {};
  }
  Error Write(std::string_view chunk) {
    hash->Update(chunk);
    return file.Write(chunk);
  }
};

const Error ErrNotOK = Error::New("not 200");  // stops the body; the status is reported instead

}  // namespace

Error downloadFrom(const pins& p, const Context& ctx, const std::string& url, const std::string& sha256,
                   const std::string& dest) {
  auto u = sys::http::ParseURL(url);
  if (!u) return u.error();
  bool local = p.loopbackHTTP && u->scheme == "http" && sys::http::IsLoopback(u->host);
  if (u->scheme != "https" && !local) return Error::New("download solo via https: " + url);

  Sink sink{dest};
  sys::http::Options opt = options(p);
  opt.onHead = [&](const sys::http::Response& head) { return head.status == 200 ? sink.Open() : ErrNotOK; };
  opt.onBody = [&](std::string_view chunk) { return sink.Write(chunk); };
  sys::http::Request req;
  req.url = url;
  req.headers = {{"User-Agent", "quillo-tervan"}};
  auto resp = sys::http::Do(ctx, req, opt);

  Error err = [&]() -> Error {
    if (!resp) return resp.error();
    if (resp->status != 200) return Error::New("http " + std::to_string(resp->status));
    if (resp->bodyErr) return resp->bodyErr;
    if (resp->received > kMaxDownload) return ErrTooLarge;
    if (!sink.opened) return Error::New("download: nessun file");  // the layer always calls onHead first
    auto digest = sink.hash->HexDigest();
    if (!digest) return digest.error();
    if (*digest != sha256) return ErrSHA256Mismatch;
    return {};
  }();
  if (sink.opened) {
    Error closed = sink.file.Close();
    if (!err) err = closed;
    // A file that is not the verified release must not stay where the program goes.
    if (err) (void)sys::Remove(dest);
  }
  return err;
}

Result<std::string> unpack(const Context&, const std::string& runDir, const std::string& file) {
  std::string exe = sys::Join({runDir, kRustDeskExe});
  if (Error e = sys::Rename(file, exe)) return Fail(e);
  // Owner-only as before, and runnable where running needs a permission bit (on
  // Windows this only keeps the file writable).
  if (Error e = sys::Chmod(exe, 0700)) return Fail(e);
  return exe;
}

}  // namespace tervan::rustdesk
