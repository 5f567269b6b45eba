// session.json as the next start or the watchdog reads it: any bytes. What decodes
// must encode and decode back to the same record.
#include "check.h"
#include "rustdesk/record.h"

using namespace tervan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto b = rustdesk::decodeBreadcrumb(fuzz::AsView(data, size));
  if (!b) return 0;
  std::string once = rustdesk::encodeBreadcrumb(*b);
  FUZZ_CHECK(fuzz::IsValidUTF8(once));
  auto again = rustdesk::decodeBreadcrumb(once);
  FUZZ_CHECK(again);
  FUZZ_CHECK(rustdesk::encodeBreadcrumb(*again) == once);
  FUZZ_CHECK(again->Guards.size() == b->Guards.size() && again->Scratch.size() == b->Scratch.size());
  FUZZ_CHECK(again->Created == b->Created);
  return 0;
}
