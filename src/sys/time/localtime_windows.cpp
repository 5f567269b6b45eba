#include <windows.h>

#include "sys/time/localtime.h"

namespace tervan::sys {

int LocalOffsetSeconds(std::time_t t) {
  // FILETIME counts 100 ns from 1601; convert the UTC instant and let Windows apply
  // the zone rules in force at that date.
  ULARGE_INTEGER u;
  u.QuadPart = (static_cast<unsigned long long>(t) + 11644473600ULL) * 10000000ULL;
  FILETIME ft{u.LowPart, u.HighPart};
  SYSTEMTIME utc, local;
  if (!FileTimeToSystemTime(&ft, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
    return 0;
  FILETIME lft;
  if (!SystemTimeToFileTime(&local, &lft)) return 0;
  ULARGE_INTEGER l{{lft.dwLowDateTime, lft.dwHighDateTime}};
  return static_cast<int>((static_cast<long long>(l.QuadPart) - static_cast<long long>(u.QuadPart)) / 10000000LL);
}

}  // namespace tervan::sys
