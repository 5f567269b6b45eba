// The start order as the Console hands it over: three texts of any bytes. An order
// that passes must be safe between apostrophes in RustDesk's files.
#include <fuzzer/FuzzedDataProvider.h>

#include "check.h"
#include "rustdesk/config.h"
#include "rustdesk/errors.h"
#include "rustdesk/order.h"
#include "rustdesk/probes.h"

using namespace tervan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string relay = in.ConsumeRandomLengthString(600);
  std::string key = in.ConsumeRandomLengthString(1200);
  std::string password = in.ConsumeRemainingBytesAsString();
  auto o = rustdesk::ParseStart(relay, key, password);
  if (!o) {
    FUZZ_CHECK(o.error().Is(rustdesk::ErrInvalidStart));
    return 0;
  }
  FUZZ_CHECK(rustdesk::printableField(o->Relay, 253) && rustdesk::printableField(o->Key, 512));
  FUZZ_CHECK(o->Password == password && password.size() >= 8 && password.size() <= 128);
  FUZZ_CHECK(relay.find(o->Relay) != std::string::npos && key.find(o->Key) != std::string::npos);
  // What the client writes, its own probes read back.
  FUZZ_CHECK(rustdesk::passwordSet(rustdesk::SecretsTOML(o->Password)));
  FUZZ_CHECK(rustdesk::OptionsTOML(o->Relay, o->Key).find("'" + o->Relay + "'") != std::string::npos);
  return 0;
}
