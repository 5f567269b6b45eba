#include "sys/time/localtime.h"

namespace tervan::sys {

ZonedTime Local(SysTime t) {
  using namespace std::chrono;
  return {t, LocalOffsetSeconds(system_clock::to_time_t(time_point_cast<system_clock::duration>(t)))};
}

std::string FormatRFC3339Local(SysTime t) { return FormatRFC3339(Local(t)); }

}  // namespace tervan::sys
