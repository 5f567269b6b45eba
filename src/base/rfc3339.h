#pragma once
// RFC 3339 timestamps. Each time is printed in the zone it carries: Z for a zero
// offset, else a signed hh:mm offset.
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"

namespace tervan {

// An instant with the zone offset (seconds east of UTC) it was read or made in.
struct ZonedTime {
  SysTime t;
  int offset = 0;
};

// The first and last whole seconds that SysTime holds (about 1678 and 2262). A time
// read beyond them is taken as the nearer one, so "far future" and "far past" stay
// in order instead of wrapping around.
inline constexpr SysTime kFarPast = std::chrono::ceil<std::chrono::seconds>(SysTime::min());
inline constexpr SysTime kFarFuture = std::chrono::floor<std::chrono::seconds>(SysTime::max());

// Whole seconds (the fraction is cut off).
std::string FormatRFC3339(const ZonedTime& z);
// UTC with Z and the fraction of a second, trailing zeros dropped.
std::string FormatRFC3339NanoUTC(SysTime t);
// Accepts fractional seconds of any length (cut to nanoseconds) and any offset; the
// offset is kept. Instants outside [kFarPast, kFarFuture] read as the nearer bound.
Result<ZonedTime> ParseRFC3339(std::string_view s);

}  // namespace tervan
