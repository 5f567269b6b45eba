// session.json and the run directory's manifest as the next start or the watchdog
// reads them: any bytes. What decodes must encode and decode back to the same record.
#include "check.h"
#include "rustdesk/record.h"

using namespace tervan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = fuzz::AsView(data, size);
  auto b = rustdesk::decodeBreadcrumb(in);
  // The manifest's reader is the breadcrumb's with every guard's digests required: what
  // it takes, the breadcrumb's reader takes as the same record.
  if (auto m = rustdesk::decodeManifest(in)) {
    FUZZ_CHECK(b && rustdesk::encodeBreadcrumb(*m) == rustdesk::encodeBreadcrumb(*b));
    std::string listed = rustdesk::encodeManifest(*m);
    auto back = rustdesk::decodeManifest(listed);
    FUZZ_CHECK(back && rustdesk::encodeManifest(*back) == listed);
  }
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
