#pragma once
// RustDesk's names, and where it keeps its files and folders on this platform.
#include <string>
#include <string_view>
#include <vector>

namespace tervan::rustdesk {

// The program's file name: what the downloaded program is called in its run folder,
// and the name by which any RustDesk process is recognised.
inline constexpr std::string_view kRustDeskExe = "rustdesk.exe";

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

// Whether two paths name the same place (sys::ComparablePath), and whether path is
// one of places.
bool samePlace(const std::string& a, const std::string& b);
bool among(const std::string& path, const std::vector<std::string>& places);

}  // namespace tervan::rustdesk
