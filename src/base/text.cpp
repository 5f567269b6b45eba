/*
 * Reads and writes UTF-8 by code point. Decode is the base: the loops over code points step on by
 * the size it returns, which is at least 1, so they end on any input. ValidUTF8 and Quote look at
 * the size as well as the code point, because a real U+FFFD has size 3 and an invalid byte has
 * size 1.
 */
#include "base/text.h"

namespace tervan::text {

Rune Decode(std::string_view s, size_t pos) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  unsigned char c0 = b(0);
  if (c0 < 0x80) return {c0, 1};
  size_t left = s.size() - pos;
  // Checks the bound before reading, so a sequence cut short by the end of s counts as invalid.
  auto cont = [&](size_t i) { return i < left && (b(i) & 0xC0) == 0x80; };
  // Lead bytes C0 and C1 are left out, as they could only begin overlong forms of ASCII. C3 A9
  // gives 3 << 6 | 0x29 = U+00E9.
  if (c0 >= 0xC2 && c0 <= 0xDF && cont(1)) return {char32_t((c0 & 0x1F) << 6 | (b(1) & 0x3F)), 2};
  if (c0 >= 0xE0 && c0 <= 0xEF && cont(1) && cont(2)) {
    char32_t cp = (c0 & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    // Refuses overlong forms (E0 80 80 would be 0) and surrogates. Only the lead byte is consumed
    // then, so the bytes after it are decoded afresh, each as invalid.
    if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) return {cp, 3};
    return {kReplacement, 1};
  }
  if (c0 >= 0xF0 && c0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    char32_t cp = (c0 & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
    // The lead byte alone does not settle the range: F4 90 80 80 would be 0x110000.
    if (cp >= 0x10000 && cp <= 0x10FFFF) return {cp, 4};
  }
  return {kReplacement, 1};
}

void Append(std::string& out, char32_t cp) {
  // Surrogates and values past U+10FFFF have no valid UTF-8 form, so the replacement keeps the
  // output valid.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | cp >> 6);
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | cp >> 12);
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | cp >> 18);
    out += char(0x80 | (cp >> 12 & 0x3F));
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

size_t Count(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += Decode(s, i).size) ++n;
  return n;
}

std::string Cut(std::string_view s, size_t n) {
  if (Count(s) <= n) return std::string(s);
  size_t end = 0;
  // Count was above n, so end is still inside s at each step, as Decode requires.
  for (size_t k = 0; k < n; ++k) end += Decode(s, end).size;
  return ValidUTF8(s.substr(0, end));
}

std::string ValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Rune r = Decode(s, i);
    if (r.cp == kReplacement && r.size == 1)
      Append(out, kReplacement);
    else
      out.append(s.substr(i, r.size));
    i += r.size;
  }
  return out;
}

bool IsSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // Stops at U+200A: the zero-width space U+200B is not white space.
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The result is a view into s and lives no longer than the text behind it.
std::string_view TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    Rune r = Decode(s, start);
    if (!IsSpace(r.cp)) break;
    start += r.size;
  }
  size_t end = start, i = start;
  while (i < s.size()) {
    Rune r = Decode(s, i);
    i += r.size;
    // end moves only past a code point that is not a space, so inner spaces stay: "a b " ends at
    // 3.
    if (!IsSpace(r.cp)) end = i;
  }
  return s.substr(start, end - start);
}

std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  bool in = false;
  for (size_t i = 0; i < s.size();) {
    Rune r = Decode(s, i);
    if (IsSpace(r.cp)) {
      if (in) out.push_back(std::move(cur));
      // A moved-from string has no specified content, so it is cleared before the next word.
      cur.clear();
      in = false;
    } else {
      cur.append(s.substr(i, r.size));
      in = true;
    }
    i += r.size;
  }
  // The last word has no space after it to push it out.
  if (in) out.push_back(std::move(cur));
  return out;
}

std::string JoinStrings(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string Quote(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    Rune r = Decode(s, i);
    // The raw byte is kept because r.cp no longer tells which invalid byte it was: FF prints as
    // \xff.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (r.cp == kReplacement && r.size == 1) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else if (r.cp == '"' || r.cp == '\\') {
      out += '\\';
      out += char(r.cp);
    } else if (r.cp == '\n') {
      out += "\\n";
    } else if (r.cp == '\t') {
      out += "\\t";
    } else if (r.cp == '\r') {
      out += "\\r";
    } else if (r.cp < 0x20 || r.cp == 0x7F) {
      out += "\\x";
      out += hex[r.cp >> 4];
      out += hex[r.cp & 15];
    } else {
      out.append(s.substr(i, r.size));
    }
    i += r.size;
  }
  return out + "\"";
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  // Bytes of multi-byte characters are 0x80 or above, so they are left alone.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string HexLower(const unsigned char* data, size_t n) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += hex[data[i] >> 4];
    out += hex[data[i] & 15];
  }
  return out;
}

}  // namespace tervan::text
