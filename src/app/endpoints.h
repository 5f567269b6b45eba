#pragma once
// The outside addresses the client talks to. The release program has only its
// built-in values; the development program may take them from the environment.
#include <optional>
#include <set>
#include <string>

#include "rustdesk/download.h"

namespace tervan::app {

struct Endpoints {
  std::string console_url;
  // The pinned RustDesk build for this platform; none when there is no pinned build.
  std::optional<rustdesk::artifact> artifact;
  // Hosts that the download may be redirected to.
  std::set<std::string> allowed;
  // Development build only: a release host on this machine over plain http.
  bool loopbackHTTP = false;
};

Endpoints endpoints();

}  // namespace tervan::app
