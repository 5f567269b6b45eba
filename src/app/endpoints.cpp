#include "app/endpoints.h"

#ifdef TERVAN_DEV_BUILD
#include "base/text.h"
#include "sys/program/env.h"
#endif

namespace tervan::app {

Endpoints endpoints() {
  const rustdesk::pins& pins = rustdesk::pinned();
  Endpoints e{TERVAN_CONSOLE_URL, std::nullopt, pins.allowed};
  // Without a pin for this platform the artifact stays empty, and start-up takes that as
  // unsupported.
  if (auto it = pins.table.find(rustdesk::kPlatformKey); it != pins.table.end()) e.artifact = it->second;
#ifdef TERVAN_DEV_BUILD
  // Only the development program reads these; the release program never does.
  if (std::string v = sys::Getenv("TERVAN_CONSOLE_URL"); !v.empty()) e.console_url = v;
  if (std::string url = sys::Getenv("TERVAN_RUSTDESK_URL"); !url.empty()) {
    e.artifact = rustdesk::artifact{url, sys::Getenv("TERVAN_RUSTDESK_SHA256")};
    e.loopbackHTTP = true;
  }
  if (std::string hosts = sys::Getenv("TERVAN_RUSTDESK_HOSTS"); !hosts.empty()) {
    // The list replaces the pinned hosts, it does not add to them. "a, B," gives a and b: the
    // empty piece after the last comma is dropped.
    e.allowed.clear();
    size_t start = 0;
    while (start <= hosts.size()) {
      size_t comma = hosts.find(',', start);
      if (comma == std::string::npos) comma = hosts.size();
      std::string h = text::ToLowerASCII(text::TrimSpace(std::string_view(hosts).substr(start, comma - start)));
      if (!h.empty()) e.allowed.insert(h);
      start = comma + 1;
    }
  }
#endif
  return e;
}

}  // namespace tervan::app
