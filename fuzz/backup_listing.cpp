// The listing kept beside a guard's backup (entries that were neither files nor
// directories): any bytes decode, and the names decoded list and read back alike.
#include <vector>

#include "check.h"
#include "rustdesk/guard.h"

using namespace tervan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = fuzz::AsView(data, size);
  auto kept = rustdesk::decodeKept(in);
  size_t bytes = 0;
  for (const auto& name : kept) {
    FUZZ_CHECK(name.find('\0') == std::string::npos);
    FUZZ_CHECK(in.find(name) != std::string_view::npos);
    bytes += name.size() + 1;
  }
  std::vector<std::string> names(kept.begin(), kept.end());
  std::string listed = rustdesk::encodeKept(names);
  FUZZ_CHECK(listed.size() == bytes);
  FUZZ_CHECK(rustdesk::decodeKept(listed) == kept);
  return 0;
}
