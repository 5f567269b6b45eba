#pragma once
// The computer's local time zone, and times written in it.
#include <ctime>
#include <string>

#include "base/clock.h"
#include "base/rfc3339.h"

namespace tervan::sys {

// The local zone's offset east of UTC, in seconds, at the given instant.
int LocalOffsetSeconds(std::time_t t);

// The instant with the local zone's offset at that instant.
ZonedTime Local(SysTime t);
// RFC 3339 in whole seconds (FormatRFC3339) in the local zone at that instant.
std::string FormatRFC3339Local(SysTime t);

}  // namespace tervan::sys
