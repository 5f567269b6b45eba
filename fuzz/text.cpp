// The UTF-8 helpers and the HTML-safe JSON writer on any bytes: cut never exceeds its
// limit nor splits a code point, and what is written is valid JSON, valid UTF-8 and
// safe inside a script, reading back as the cleaned text.
#include <fuzzer/FuzzedDataProvider.h>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "check.h"

using namespace tervan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  size_t n = in.ConsumeIntegralInRange<size_t>(0, 300);
  std::string s = in.ConsumeRemainingBytesAsString();
  std::string valid = text::ValidUTF8(s);
  FUZZ_CHECK(fuzz::IsValidUTF8(valid) && text::Count(valid) == text::Count(s));

  std::string cut = text::Cut(s, n);
  if (text::Count(s) <= n) {
    FUZZ_CHECK(cut == s);
  } else {
    FUZZ_CHECK(text::Count(cut) == n && fuzz::IsValidUTF8(cut));
    FUZZ_CHECK(valid.starts_with(cut));  // whole code points of the cleaned text, from its start
  }

  std::string_view trimmed = text::TrimSpace(s);
  FUZZ_CHECK(s.find(trimmed) != std::string::npos);
  for (const auto& f : text::Fields(s)) FUZZ_CHECK(!f.empty() && text::TrimSpace(f) == f);

  std::string quoted = json::Quote(s);
  FUZZ_CHECK(fuzz::IsValidUTF8(quoted));
  FUZZ_CHECK(quoted.find_first_of("<>&") == std::string::npos);
  FUZZ_CHECK(quoted.find("\u2028") == std::string::npos && quoted.find("\u2029") == std::string::npos);
  auto j = nlohmann::json::parse(quoted, nullptr, false);
  FUZZ_CHECK(j.is_string() && j.get<std::string>() == valid);

  std::string obj = json::Object().Str(s, s).Strs("list", {s, cut}).Int("n", static_cast<long long>(n)).Done();
  auto o = nlohmann::json::parse(obj, nullptr, false);
  FUZZ_CHECK(o.is_object() && o.at("n") == n && o.at("list").size() == 2);
  if (valid != "list" && valid != "n") FUZZ_CHECK(o.contains(valid) && o.at(valid) == valid);
  return 0;
}
