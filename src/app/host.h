#pragma once
#include <string>

#include "api/records.h"

namespace tervan::app {

// This computer as the Console sees it; never fails.
api::Host hostInfo();
// "%s (build %s)" from the system's product name and build; never fails.
std::string osName();
// The computer's physical DNS host name, empty when it cannot be read.
std::string hostName();

}  // namespace tervan::app
