// What RustDesk writes and prints, read by the probes: its --get-id output, its two
// configuration files, and the relay check on a real file.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>

#include "check.h"
#include "rustdesk/probes.h"
#include "sys/files/fs.h"

using namespace tervan;

namespace {

std::string made;

// One private folder per run, removed when the fuzzer exits.
const std::string& dir() {
  if (made.empty()) {
    char tmpl[] = "/tmp/tervan-fuzz-probes-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    made = tmpl;
    std::atexit([] { (void)sys::RemoveAll(made); });
  }
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string relay = in.ConsumeRandomLengthString(64);
  std::string out = in.ConsumeRemainingBytesAsString();

  std::string id = rustdesk::parseID(out);
  if (out.size() <= 2048) {
    // The regular expressions the probe stands for, as a reference on short inputs:
    // a line that is an ID first, else the first ID word.
    static const std::regex line(R"((?:^|\n)[ \t\r\f\v]*([0-9]{6,12})[ \t\r\f\v]*(?=\n|$))");
    static const std::regex word(R"(\b[0-9]{6,12}\b)");
    std::smatch m;
    bool ascii = std::all_of(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (std::regex_search(out, m, line)) {
      if (ascii) FUZZ_CHECK(id == m.str(1));
    } else if (ascii) {
      FUZZ_CHECK(id == (std::regex_search(out, m, word) ? m.str() : std::string()));
    }
  }
  (void)rustdesk::keyConfirmed(out);
  bool set = rustdesk::passwordSet(out);
  if (set) FUZZ_CHECK(out.find("password = '") != std::string::npos);

  std::string file = sys::Join({dir(), "RustDesk2.toml"});
  FUZZ_CHECK(!sys::WriteFile(file, out, 0600));
  bool has = rustdesk::hasRelay(dir(), relay);
  FUZZ_CHECK(has == (out.find("'" + relay + "'") != std::string::npos));
  return 0;
}
