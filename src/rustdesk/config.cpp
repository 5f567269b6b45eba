#include "rustdesk/config.h"

#include "base/text.h"
#include "rustdesk/workspace.h"
#include "sys/files/fs.h"
#include "sys/program/env.h"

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

// Our own file goes only where nothing is, or a regular file is: replacing a link
// would lose the user's link, and writing through it their file elsewhere.
Error placeable(const std::string& path) {
  auto fi = sys::Lstat(path);
  if (!fi) return fi.error().Is(sys::ErrNotExist) ? Error{} : fi.error();
  if (!fi->IsFile()) return Error::New(path + ": non è un file regolare");
  return {};
}

}  // namespace

locations paths(const std::string&) {
  locations l;
  std::string appdata = sys::Getenv("APPDATA");
  std::string localappdata = sys::Getenv("LOCALAPPDATA");
  if (!appdata.empty()) {
    l.Config = sys::Join({appdata, "RustDesk", "config"});
    l.GuardDirs.push_back(l.Config);
    l.ScratchDirs.push_back(sys::Join({appdata, "RustDesk"}));
    l.ScratchDirs.push_back(sys::Join({appdata, "RustDesk", "log"}));
  }
  if (!localappdata.empty()) {
    l.KillDirs.push_back(sys::Join({localappdata, "rustdesk"}));
    l.ScratchDirs.push_back(sys::Join({localappdata, "rustdesk"}));
  }
  l.Env = sys::Environ();
  return l;
}

std::string OptionsTOML(std::string_view relay, std::string_view key) {
  std::string r(relay), k(key);
  return "rendezvous_server = '" + r + "'\n" +
         "nat_type = 1\n"
         "[options]\n"
         "custom-rendezvous-server = '" + r + "'\n" +
         "relay-server = '" + r + "'\n" +
         "key = '" + k + "'\n" +
         "direct-server = 'N'\n"
         "enable-lan-discovery = 'N'\n"
         "approve-mode = 'password'\n"
         "verification-method = 'use-permanent-password'\n"
         "allow-remote-config-modification = 'N'\n"
         "enable-check-update = 'N'\n"
         "allow-auto-update = 'N'\n"
         "enable-tunnel = 'N'\n"
         "enable-remote-restart = 'N'\n"
         "enable-terminal = 'N'\n";
}

std::string SecretsTOML(std::string_view password) { return "password = '" + std::string(password) + "'\n"; }

Error writeConfig(const std::string& dir, std::string_view relay, std::string_view key, std::string_view password) {
  // The user's own folder keeps its mode and attributes; one we make is private.
  auto top = sys::Lstat(dir);
  if (!top) {
    if (!top.error().Is(sys::ErrNotExist)) return top.error();
    if (Error e = mkPrivate(dir)) return e;
  } else if (!top->IsDir()) {
    return Error::New(dir + ": non è una cartella");
  }
  std::string options = sys::Join({dir, kOptionsFile});
  std::string secrets = sys::Join({dir, kSecretsFile});
  // Both are checked before either is written, so a refusal changes nothing.
  if (Error e = placeable(options)) return e;
  if (Error e = placeable(secrets)) return e;
  // The options go first: they mark the folder as holding our configuration, so
  // recovery puts it back from the moment anything of ours is in it.
  const std::pair<std::string, std::string> files[] = {{options, OptionsTOML(relay, key)},
                                                       {secrets, SecretsTOML(password)}};
  for (const auto& [path, data] : files) {
    auto tmp = tempBeside(path);
    if (!tmp) return tmp.error();
    if (Error e = replaceFile(path, data, 0600, *tmp)) return e;
  }
  return {};
}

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
