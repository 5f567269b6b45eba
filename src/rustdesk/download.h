#pragma once
// The pinned RustDesk release file: fetched over HTTPS only, redirects only to a
// short list of hosts, at most 128 MiB, accepted only with its SHA-256 digest.
#include <map>
#include <set>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "sys/http/http.h"

namespace tervan::rustdesk {

struct artifact {
  std::string URL;
  std::string SHA256;  // 64 lowercase hexadecimal digits
};

// This client's platform key in both builds: the Linux build follows the Windows one.
inline constexpr const char* kPlatformKey = "windows/amd64";
inline constexpr int64_t kMaxDownload = 128ll << 20;
// Connection, TLS handshake, response headers, and the whole download.
inline constexpr sys::http::Limits kDownloadLimits{std::chrono::seconds(15), std::chrono::seconds(15),
                                                   std::chrono::seconds(30), std::chrono::seconds(600)};

// The artifact table and the redirect allow-list (host names in lower case).
struct pins {
  std::map<std::string, artifact> table;
  std::set<std::string> allowed;
  std::string testTrustPEM;  // tests only: one more certificate to trust
  // Development build and tests only: a first address over plain http to a loopback
  // host (a local release host). The digest is checked all the same.
  bool loopbackHTTP = false;
};

// The product's own values, fixed at build time.
const pins& pinned();
// Whether the table has an entry for this client's platform key.
bool Supported();

// Fetches url into dest (created or truncated, 0600) and checks its digest. On any
// failure after dest was opened, dest is deleted; "http %d" for a status other than
// 200, "file troppo grande" past 128 MiB, ErrSHA256Mismatch for another digest, and
// an error carrying ErrRedirectRefused for a redirect off the list.
Error download(const Context& ctx, const std::string& url, const std::string& sha256, const std::string& dest);
// The same against other pins: the seam through which tests and the development
// build point at a local release host.
Error downloadFrom(const pins& p, const Context& ctx, const std::string& url, const std::string& sha256,
                   const std::string& dest);

extern const Error ErrRedirectRefused;  // "redirect non consentito"
extern const Error ErrTooLarge;         // "file troppo grande"

// Puts the downloaded program in place as runDir's kRustDeskExe and returns its path.
Result<std::string> unpack(const Context& ctx, const std::string& runDir, const std::string& file);

}  // namespace tervan::rustdesk
