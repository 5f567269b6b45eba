#pragma once
// The platform halves of ComparablePath.
#include <optional>
#include <string>

namespace tervan::sys::detail {

// The resolved long form of an existing path; none when it does not exist.
std::optional<std::string> ResolveExisting(const std::string& path);
// Windows: lower case; elsewhere the path unchanged.
std::string FoldCase(std::string path);

}  // namespace tervan::sys::detail
