/*
 * Builds the host record from hostName(), osName() and kVersion, each passed through a length
 * limit.
 */
#include "app/host.h"

#include "app/version.h"
#include "base/text.h"

namespace tervan::app {

api::Host hostInfo() {
  return api::Host{
      .Hostname = text::Cut(hostName(), 64),
      .OS = text::Cut(osName(), 120),
      .Arch = "amd64",
      .AppVersion = text::Cut(kVersion, 32),
  };
}

}  // namespace tervan::app
