#pragma once
// How the api package reads the Console's JSON; for its own .cpp files only.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace tervan::api {

// The body parsed without exceptions (discarded when it is not JSON), each invalid
// UTF-8 byte read as U+FFFD.
nlohmann::json parseLenient(std::string_view body);

}  // namespace tervan::api
