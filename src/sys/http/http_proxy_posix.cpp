// Linux has no system-wide proxy settings that this client follows: the environment's
// variables are the only source there.
#include "sys/http/http_proxy.h"

namespace tervan::sys::http::system_proxy {

std::optional<SystemSettings> Read() { return std::nullopt; }

Result<std::string> Discover(const SystemSettings&, const URL&) {
  return Fail(Error::New("proxy discovery is not available on this system"));
}

}  // namespace tervan::sys::http::system_proxy
