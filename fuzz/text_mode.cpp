// The text mode's input: any bytes, read in pieces of any size, then each line
// cleaned and checked as the form does.
#include <fuzzer/FuzzedDataProvider.h>

#include "app/cli.h"
#include "check.h"

using namespace tervan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<size_t> pieces;
  for (int i = 0; i < 8; ++i) pieces.push_back(in.ConsumeIntegralInRange<size_t>(1, 5000));
  size_t stopAfter = in.ConsumeIntegralInRange<size_t>(0, 64);
  std::string input = in.ConsumeRemainingBytesAsString();

  size_t pos = 0, turn = 0;
  app::Reader reader = [&](char* buf, size_t n) {
    size_t k = std::min({n, pieces[turn++ % pieces.size()], input.size() - pos});
    std::copy_n(input.data() + pos, k, buf);
    pos += k;
    return k;
  };
  std::vector<std::string> lines;
  app::readLines(reader, [&](std::string l) {
    lines.push_back(std::move(l));
    return lines.size() < stopAfter || stopAfter == 0;
  });

  // The lines are the input's own, in order, none holding a line feed.
  size_t at = 0;
  for (const auto& l : lines) {
    FUZZ_CHECK(l.find('\n') == std::string::npos && l.size() <= 65536);
    size_t found = input.find(l, at);
    FUZZ_CHECK(found == at);
    at += l.size();
    if (at < input.size() && input[at] == '\r') ++at;
    if (at < input.size()) {
      FUZZ_CHECK(input[at] == '\n');
      ++at;
    }
  }
  if (stopAfter == 0 && at < input.size()) {
    // Stopped early only at a line longer than the limit.
    size_t nl = input.find('\n', at);
    FUZZ_CHECK((nl == std::string::npos ? input.size() - at : nl - at + 1) > 65536);
  }

  for (const auto& l : lines) {
    std::string clean = app::cliClean(l);
    FUZZ_CHECK(text::TrimSpace(clean) == clean && clean.find("  ") == std::string::npos);
    for (unsigned char c : clean) FUZZ_CHECK(c >= 0x20 && c != 0x7f);
    FUZZ_CHECK(app::cliClean(clean) == clean);
    for (const auto& f : app::cliFields) (void)f.valid(clean);
    if (app::cliQuit(l)) FUZZ_CHECK(text::ToLowerASCII(text::TrimSpace(l)) == "q");
  }
  return 0;
}
