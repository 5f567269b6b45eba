#pragma once

namespace tervan::app {

// Printed by -version, sent as the host's application version and in the user agent.
inline constexpr const char kVersion[] = "v0.1.1";

}  // namespace tervan::app
