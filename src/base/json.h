#pragma once
// A small JSON writer for records whose key order and omissions are fixed. Strings
// are written HTML-safe (<, >, & and U+2028/U+2029 as \u escapes) so the output can
// stand inside a script; invalid UTF-8 is written as U+FFFD. Parsing uses
// nlohmann::json inside .cpp files only.
#include <string>
#include <string_view>
#include <vector>

namespace tervan::json {

// Appends s as a quoted, escaped JSON string.
void AppendString(std::string& out, std::string_view s);
std::string Quote(std::string_view s);

// Builds one object, key by key, in call order.
class Object {
 public:
  Object& Str(std::string_view key, std::string_view value);
  Object& Bool(std::string_view key, bool value);
  Object& Int(std::string_view key, long long value);
  Object& Strs(std::string_view key, const std::vector<std::string>& values);
  // A value that is already JSON.
  Object& Raw(std::string_view key, std::string_view json);
  std::string Done();

 private:
  Object& Key(std::string_view key);
  std::string out_ = "{";
};

}  // namespace tervan::json
