#pragma once
// Where RustDesk keeps its files, the two configuration files the client writes,
// and the probes that read RustDesk's files and output back.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tervan::rustdesk {

// The options file, whose relay marks a folder as holding our configuration, and
// the secrets file.
inline constexpr std::string_view kOptionsFile = "RustDesk2.toml";
inline constexpr std::string_view kSecretsFile = "RustDesk.toml";

struct locations {
  std::string Config;                    // %APPDATA%\RustDesk\config, empty without APPDATA
  std::vector<std::string> GuardDirs;    // Config, when set
  std::vector<std::string> KillDirs;     // %LOCALAPPDATA%\rustdesk
  std::vector<std::string> ScratchDirs;  // %APPDATA%\RustDesk, ...\log, %LOCALAPPDATA%\rustdesk
  std::vector<std::string> Env;          // the whole environment, name=value
};

// Read afresh from the environment; runDir is not used on Windows.
locations paths(const std::string& runDir);

// Writes RustDesk2.toml and then RustDesk.toml into dir. Each file is replaced in
// one step through a temporary file of ours (tempBeside), so it holds either its
// former content or ours, complete. An existing dir keeps its mode; a missing one is
// made private. A dir or file that is a link, or of another kind, is refused.
Error writeConfig(const std::string& dir, std::string_view relay, std::string_view key, std::string_view password);
std::string OptionsTOML(std::string_view relay, std::string_view key);
std::string SecretsTOML(std::string_view password);

// (?m)^key_confirmed = true
bool keyConfirmed(std::string_view toml);
// (?m)^password = '[^']+'
bool passwordSet(std::string_view toml);
// Whether a line, trimmed of white space, is exactly an ID: 6 to 12 ASCII digits.
bool isIDLine(std::string_view line);
// The first line that is exactly an ID; when no line is, the leftmost \b\d{6,12}\b
// (ASCII classes); else empty.
std::string parseID(std::string_view out);
// Whether dir's RustDesk2.toml contains the relay between apostrophes; false when
// the file cannot be read.
bool hasRelay(const std::string& dir, std::string_view relay);
// Whether dir may hold our configuration, for cleanup: the relay is there, or the file
// is there but tells nothing (cannot be read, or is empty or all zero bytes, as a file
// whose data a power cut lost reads back). False when it (or dir) does not exist, or
// holds text without the relay.
bool markedOurs(const std::string& dir, std::string_view relay);

}  // namespace tervan::rustdesk
