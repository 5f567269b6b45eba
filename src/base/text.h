#pragma once
// UTF-8 helpers with Go's rules: an invalid byte is one code point of its own
// (decoded as U+FFFD), and "white space" is Unicode white space.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tervan::text {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Rune {
  char32_t cp;  // kReplacement for an invalid byte
  size_t size;  // bytes consumed, 1 for an invalid byte
};

// Decodes the code point at s[pos] (pos < s.size()).
Rune Decode(std::string_view s, size_t pos);
void Append(std::string& out, char32_t cp);
// Code points, counting each invalid byte as one.
size_t Count(std::string_view s);
// The text unchanged when it has at most n code points, else its first n code
// points with each invalid byte carried as U+FFFD.
std::string Cut(std::string_view s, size_t n);
// The text with each invalid byte replaced by U+FFFD; valid UTF-8 comes back unchanged.
std::string ValidUTF8(std::string_view s);
bool IsSpace(char32_t cp);
// Leading and trailing Unicode white space removed.
std::string_view TrimSpace(std::string_view s);
// Split at runs of white space, empty pieces dropped (Go's strings.Fields).
std::vector<std::string> Fields(std::string_view s);
std::string JoinStrings(const std::vector<std::string>& parts, std::string_view sep);
// "%q": a double-quoted Go string literal with escapes.
std::string Quote(std::string_view s);
std::string ToLowerASCII(std::string_view s);
std::string HexLower(const unsigned char* data, size_t n);

}  // namespace tervan::text
