#include "base/rfc3339.h"

#include <cstdio>

#include "base/text.h"

namespace tervan {

namespace {

using namespace std::chrono;

std::string DateTime(sys_seconds secs) {
  // Rounding down, not towards zero, keeps times before 1970 right: -1 s falls on 1969-12-31 and
  // leaves 23:59:59.
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss<seconds> hms{secs - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()),
                int(hms.seconds().count()));
  return buf;
}

std::string Zone(int offset) {
  if (offset == 0) return "Z";
  char sign = offset < 0 ? '-' : '+';
  int a = offset < 0 ? -offset : offset;
  char buf[16];
  // The sign is taken off first, so that division and remainder work on a positive number: -12600
  // gives 3 and 210 % 60 = 30, printed as -03:30.
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, a / 3600, a / 60 % 60);
  return buf;
}

// Takes exactly n ASCII digits, with no sign or space. On failure out may be unset or hold a
// partial number.
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::string FormatRFC3339(const ZonedTime& z) {
  auto local = floor<seconds>(z.t) + seconds(z.offset);
  return DateTime(local) + Zone(z.offset);
}

std::string FormatRFC3339NanoUTC(SysTime t) {
  auto secs = floor<seconds>(t);
  long long ns = (t - secs).count();
  std::string out = DateTime(secs);
  if (ns > 0) {
    char frac[32];
    // Padded to nine digits, so 50000000 becomes .050000000 and then .05. As ns is not zero, the
    // trimming stops at a digit before it reaches the point.
    std::snprintf(frac, sizeof frac, ".%09lld", ns);
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out + "Z";
}

Result<ZonedTime> ParseRFC3339(std::string_view s) {
  auto bad = [&] { return Fail(Error::New("tempo non valido: " + text::Quote(s))); };
  int y, mo, d, h, mi, se;
  // The length test must come before the separators are indexed; 20 is the shortest form, 19
  // characters and a Z.
  if (!Digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d) || s[10] != 'T' || !Digits(s, 11, 2, h) || s[13] != ':' ||
      !Digits(s, 14, 2, mi) || s[16] != ':' || !Digits(s, 17, 2, se))
    return bad();
  year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
  // ok() turns down days the month does not have, such as 02-30. A leap second (60) is refused
  // too.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return bad();
  size_t i = 19;
  long long ns = 0;
  if (i < s.size() && s[i] == '.') {
    size_t start = ++i;
    long long scale = 100000000;
    // Any number of digits is valid; those past the ninth are below a nanosecond.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      // For .25 this adds 200000000 and 50000000. After nine digits scale is 0, so further ones
      // add nothing.
      ns += (s[i] - '0') * scale;
      scale /= 10;
    }
    if (i == start) return bad();
  }
  int offset = 0;
  if (i < s.size() && s[i] == 'Z') {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!Digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !Digits(s, i + 4, 2, om) ||
        oh > 23 || om > 59)
      return bad();
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad();
  }
  if (i != s.size()) return bad();
  // In whole seconds first: years 0000 to 9999 fit, nanoseconds only from 1678 to 2262.
  auto secs = sys_days(ymd) + hours(h) + minutes(mi) + seconds(se) - seconds(offset);
  // The last whole second is included because adding a fraction to it could pass SysTime::max().
  if (secs >= time_point_cast<seconds>(kFarFuture)) return ZonedTime{kFarFuture, offset};
  if (secs < time_point_cast<seconds>(kFarPast)) return ZonedTime{kFarPast, offset};
  return ZonedTime{SysTime(duration_cast<nanoseconds>(secs.time_since_epoch()) + nanoseconds(ns)), offset};
}

}  // namespace tervan
