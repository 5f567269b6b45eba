#if defined(TERVAN_WEBVIEW2)
#include "app/webview2_loader.h"

#include <string>
#include <string_view>

#include "app/webview2_com.h"
#include "base/text.h"
#include "rustdesk/state_dir.h"
#include "sys/files/fs.h"
#include "sys/crypto/sha256.h"
#include "sys/win/wide.h"

namespace tervan::app {

// Generated from the SDK's loader at configure time (webview.cmake).
extern const unsigned char kWebView2Loader[];
extern const size_t kWebView2LoaderSize;
extern const char kWebView2LoaderSha256[];

namespace {

// The copies' names in lower case, as they are compared (the system ignores case):
// the prefix, the first 16 digits of the digest, the suffix.
constexpr std::string_view kPrefix = "webview2loader-", kSuffix = ".dll";

const Error errOtherBytes = Error::New("not the pinned WebView2 loader");

std::string_view carried() { return {reinterpret_cast<const char*>(kWebView2Loader), kWebView2LoaderSize}; }

// Opens path with writers, renamers and deleters shut out, and keeps it open only when
// its bytes are exactly the loader we carry.
Result<sys::File> openVerified(const std::string& path) {
  auto f = sys::File::OpenDenyWrite(path);
  if (!f) return f;
  // One byte more than the loader tells a longer file from it.
  std::string bytes(kWebView2LoaderSize + 1, '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    auto n = f->Read(bytes.data() + got, bytes.size() - got);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    got += *n;
  }
  if (got != kWebView2LoaderSize) return Fail(errOtherBytes);
  bytes.resize(got);
  auto hash = sys::Sha256::New();
  if (!hash) return Fail(hash.error());
  hash->Update(bytes);
  auto digest = hash->HexDigest();
  if (!digest) return Fail(digest.error());
  if (*digest != kWebView2LoaderSha256) return Fail(errOtherBytes);
  return f;
}

// Copies that older or newer builds wrote stay behind otherwise, one per SDK version.
// One still loaded by a running program cannot be deleted and is left for later.
void removeOtherLoaders(const std::string& dir, const std::string& keep) {
  const std::string ours = text::ToLowerASCII(keep);
  for (const auto& e : sys::ReadDir(dir).entries) {
    std::string name = text::ToLowerASCII(e.name);
    bool copy = e.kind != sys::FileKind::Dir && name.starts_with(kPrefix) && name.ends_with(kSuffix);
    if (copy && name != ours) (void)sys::Remove(sys::Join({dir, e.name}));  // left for a later start, as said
  }
}

}  // namespace

const runtimeLoader& loadLoader() {
  static const runtimeLoader loader = []() -> runtimeLoader {
    auto fail = [](HRESULT hr) { return runtimeLoader{.failure = hr}; };
    auto [root, err] = rustdesk::Root();
    if (err) return fail(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    std::string dir = sys::Join({root, "webview2"});
    (void)sys::MkdirAll(dir, 0700);  // an existing one is fine; a failure shows below
    // Named by digest, so that a newer loader never meets an older one in use.
    std::string name = "WebView2Loader-" + std::string(kWebView2LoaderSha256, 16) + ".dll";
    std::string path = sys::Join({dir, name});
    auto held = openVerified(path);
    if (!held) {
      if (Error e = sys::WriteFile(path, carried(), 0600)) return fail(com::failureOf(e));
      held = openVerified(path);
      // Written in full and read back different: something rewrites it under us.
      if (!held) return fail(com::failureOf(held.error(), TRUST_E_BAD_DIGEST));
    }
    removeOtherLoaders(dir, name);
    // Its dependencies (kernel32 alone) come from the system directory only.
    HMODULE m = LoadLibraryExW(sys::Widen(path).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!m) return fail(com::lastError());
    runtimeLoader l{
        .create = reinterpret_cast<createEnvironmentFn>(
            reinterpret_cast<void*>(GetProcAddress(m, "CreateCoreWebView2EnvironmentWithOptions"))),
        .version = reinterpret_cast<availableVersionFn>(
            reinterpret_cast<void*>(GetProcAddress(m, "GetAvailableCoreWebView2BrowserVersionString")))};
    if (!l.create) l.failure = com::lastError();
    return l;
  }();
  return loader;
}

}  // namespace tervan::app
#endif
