#pragma once
// The two files of RustDesk's configuration that point it at the relay of a start
// order and give it the password.
#include <string>
#include <string_view>

#include "base/error.h"

namespace tervan::rustdesk {

// Writes RustDesk2.toml and then RustDesk.toml into dir. Each file is replaced in
// one step through a temporary file of ours (tempBeside), so it holds either its
// former content or ours, complete. An existing dir keeps its mode; a missing one is
// made private. A dir or file that is a link, or of another kind, is refused.
Error writeConfig(const std::string& dir, std::string_view relay, std::string_view key, std::string_view password);
std::string OptionsTOML(std::string_view relay, std::string_view key);
std::string SecretsTOML(std::string_view password);

}  // namespace tervan::rustdesk
