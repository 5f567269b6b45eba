/*
 * Writes JSON straight into a string, with no tree in between. The value methods go through Key,
 * which puts the comma and the name, then append the value and return the object so that calls
 * chain. Keys and strings are escaped by AppendString, while Raw copies its text as it stands.
 */
#include "base/json.h"

#include "base/text.h"

namespace tervan::json {

void AppendString(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    text::Rune r = text::Decode(s, i);
    char32_t c = r.cp;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': case '>': case '&': case 0x2028: case 0x2029:
        out += "\\u";
        // Four hex digits, highest first: U+2028 gives 2, 0, 2, 8, and '<' gives 003c.
        out += hex[c >> 12 & 15];
        out += hex[c >> 8 & 15];
        out += hex[c >> 4 & 15];
        out += hex[c & 15];
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else if (c == text::kReplacement && r.size == 1) {
          // Size 1 marks an invalid byte; a real U+FFFD in the text takes three bytes and is
          // copied below.
          out += "\\ufffd";
        } else {
          out.append(s.substr(i, r.size));
        }
    }
    i += r.size;
  }
  out += '"';
}

std::string Quote(std::string_view s) {
  std::string out;
  AppendString(out, s);
  return out;
}

Object& Object::Key(std::string_view key) {
  // out_ starts as "{", so a longer text already holds a member.
  if (out_.size() > 1) out_ += ',';
  AppendString(out_, key);
  out_ += ':';
  return *this;
}

Object& Object::Str(std::string_view key, std::string_view value) {
  Key(key);
  AppendString(out_, value);
  return *this;
}

Object& Object::Bool(std::string_view key, bool value) {
  Key(key);
  out_ += value ? "true" : "false";
  return *this;
}

Object& Object::Int(std::string_view key, long long value) {
  Key(key);
  out_ += std::to_string(value);
  return *this;
}

Object& Object::Strs(std::string_view key, const std::vector<std::string>& values) {
  Key(key);
  out_ += '[';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out_ += ',';
    AppendString(out_, values[i]);
  }
  out_ += ']';
  return *this;
}

Object& Object::Raw(std::string_view key, std::string_view json) {
  Key(key);
  out_ += json;
  return *this;
}

// The brace goes on a copy; out_ itself stays open.
std::string Object::Done() { return out_ + "}"; }

}  // namespace tervan::json
