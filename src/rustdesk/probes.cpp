#include "rustdesk/probes.h"

#include "base/text.h"
#include "rustdesk/locations.h"
#include "sys/files/fs.h"

namespace tervan::rustdesk {

namespace {

// Starts of lines: 0 and every position after a line feed, as (?m)^ in RE2.
template <class F>
bool anyLine(std::string_view s, F matches) {
  for (size_t pos = 0;;) {
    if (matches(s.substr(pos))) return true;
    size_t nl = s.find('\n', pos);
    if (nl == std::string_view::npos) return false;
    pos = nl + 1;
  }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWord(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

}  // namespace

bool keyConfirmed(std::string_view toml) {
  return anyLine(toml, [](std::string_view line) { return line.starts_with("key_confirmed = true"); });
}

bool passwordSet(std::string_view toml) {
  constexpr std::string_view prefix = "password = '";
  return anyLine(toml, [&](std::string_view line) {
    // [^'] matches line feeds too: the value may run on to a later apostrophe.
    if (!line.starts_with(prefix) || line.size() <= prefix.size() || line[prefix.size()] == '\'') return false;
    return line.find('\'', prefix.size() + 1) != std::string_view::npos;
  });
}

bool isIDLine(std::string_view line) {
  line = text::TrimSpace(line);
  if (line.size() < 6 || line.size() > 12) return false;
  for (char c : line)
    if (!isDigit(c)) return false;
  return true;
}

namespace {

// The leftmost \b\d{6,12}\b with ASCII classes.
std::string firstIDWord(std::string_view out) {
  for (size_t i = 0; i < out.size();) {
    if (!isDigit(out[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < out.size() && isDigit(out[end])) ++end;
    // A match can only start where a digit run starts after a non-word byte, and
    // must take the whole run, ending before a non-word byte.
    size_t len = end - i;
    bool startsWord = i == 0 || !isWord(out[i - 1]);
    bool endsWord = end == out.size() || !isWord(out[end]);
    if (startsWord && endsWord && len >= 6 && len <= 12) return std::string(out.substr(i, len));
    i = end;
  }
  return {};
}

}  // namespace

std::string parseID(std::string_view out) {
  // The published build's launcher prints paths first, and an account folder named
  // by an employee number would pass for the ID: RustDesk's own bare ID line wins.
  for (size_t pos = 0; pos < out.size();) {
    size_t nl = out.find('\n', pos);
    if (nl == std::string_view::npos) nl = out.size();
    std::string_view line = out.substr(pos, nl - pos);
    if (isIDLine(line)) return std::string(text::TrimSpace(line));
    pos = nl + 1;
  }
  return firstIDWord(out);
}

bool hasRelay(const std::string& dir, std::string_view relay) {
  auto data = sys::ReadFile(sys::Join({dir, kOptionsFile}));
  return data && data->find("'" + std::string(relay) + "'") != std::string::npos;
}

bool markedOurs(const std::string& dir, std::string_view relay) {
  auto data = sys::ReadFile(sys::Join({dir, kOptionsFile}));
  if (!data) return !data.error().Is(sys::ErrNotExist);
  if (data->find_first_not_of('\0') == std::string::npos) return true;
  return data->find("'" + std::string(relay) + "'") != std::string::npos;
}

}  // namespace tervan::rustdesk
