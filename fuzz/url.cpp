// Addresses as they arrive in Location headers and settings: parsing, resolution
// against a base, and the escaping of one path segment.
#include <fuzzer/FuzzedDataProvider.h>

#include "check.h"
#include "sys/http/http.h"

using namespace tervan;
namespace http = sys::http;

namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string base = in.ConsumeRandomLengthString(200);
  std::string ref = in.ConsumeRemainingBytesAsString();

  // What parses prints as it was written (the scheme in lower case) and parses again.
  if (auto u = http::ParseURL(ref)) {
    std::string printed = u->String();
    auto again = http::ParseURL(printed);
    FUZZ_CHECK(again && again->String() == printed);
    FUZZ_CHECK(again->host == u->host && again->port == u->port && again->path == u->path);
    (void)http::IsLoopback(u->host);
    (void)u->EffectivePort();
    (void)u->HostPort();
  }
  if (auto b = http::ParseURL(base); b && !b->scheme.empty() && b->hasAuthority) {
    if (auto r = http::ResolveURL(*b, ref)) {
      // A resolved reference has a scheme; a path of its own loses its dot segments
      // (an empty one takes the base's path as it is).
      auto own = http::ParseURL(ref);
      FUZZ_CHECK(own && (r->scheme == b->scheme || !own->scheme.empty()));
      if (!own->path.empty()) {
        FUZZ_CHECK(r->path.find("/../") == std::string::npos && !r->path.ends_with("/.."));
        FUZZ_CHECK(r->path.find("/./") == std::string::npos);
      }
    }
  }

  // Escaping leaves no byte that ends or splits a segment, and decodes back exactly.
  std::string esc = http::EscapeSegment(ref);
  std::string back;
  for (size_t i = 0; i < esc.size(); ++i) {
    char c = esc[i];
    FUZZ_CHECK(c != '/' && c != '?' && c != '#' && static_cast<unsigned char>(c) > 0x20 &&
               static_cast<unsigned char>(c) < 0x7f);
    if (c == '%') {
      FUZZ_CHECK(i + 2 < esc.size() && hex(esc[i + 1]) >= 0 && hex(esc[i + 2]) >= 0);
      back += static_cast<char>(hex(esc[i + 1]) * 16 + hex(esc[i + 2]));
      i += 2;
    } else {
      back += c;
    }
  }
  FUZZ_CHECK(back == ref);
  return 0;
}
