#pragma once
#include <ctime>

namespace tervan::sys {

// The local zone's offset east of UTC, in seconds, at the given instant.
int LocalOffsetSeconds(std::time_t t);

}  // namespace tervan::sys
