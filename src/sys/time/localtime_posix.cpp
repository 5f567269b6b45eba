#include "sys/time/localtime.h"

namespace tervan::sys {

int LocalOffsetSeconds(std::time_t t) {
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return 0;
  return static_cast<int>(tm.tm_gmtoff);
}

}  // namespace tervan::sys
