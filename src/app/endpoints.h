#pragma once
// The outside addresses the client talks to. The release program has only its
// built-in values; the development program may take them from the environment.
#include <string>

namespace tervan::app {

struct Endpoints {
  std::string console_url;
};

Endpoints endpoints();

}  // namespace tervan::app
