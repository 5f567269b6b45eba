// Times as a Console may send them: any text. What parses lies within the range the
// client can hold, and formatting then parsing gives the same time back.
#include "base/rfc3339.h"
#include "check.h"

using namespace tervan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto z = ParseRFC3339(fuzz::AsView(data, size));
  if (!z) return 0;
  FUZZ_CHECK(z->t >= kFarPast && z->t <= kFarFuture);
  FUZZ_CHECK(z->offset > -24 * 3600 && z->offset < 24 * 3600);

  auto exact = ParseRFC3339(FormatRFC3339NanoUTC(z->t));
  FUZZ_CHECK(exact && exact->t == z->t && exact->offset == 0);

  std::string zoned = FormatRFC3339(*z);
  auto whole = ParseRFC3339(zoned);
  FUZZ_CHECK(whole && whole->offset == z->offset);
  FUZZ_CHECK(whole->t == std::chrono::floor<std::chrono::seconds>(z->t) || whole->t == kFarPast);
  FUZZ_CHECK(FormatRFC3339(*whole) == zoned);
  return 0;
}
