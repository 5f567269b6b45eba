#pragma once
// The platform halves of ComparablePath, and what both halves of ProcessHandle share.
#include <optional>
#include <string>

#include "base/error.h"

namespace tervan::sys::detail {

// `e`, marked as ErrProcessGone.
Error Gone(const Error& e);
// `e`, marked as ErrProcessRefused.
Error Refused(const Error& e);

// The resolved long form of an existing path; none when it does not exist.
std::optional<std::string> ResolveExisting(const std::string& path);
// Windows: lower case; elsewhere the path unchanged.
std::string FoldCase(std::string path);

}  // namespace tervan::sys::detail
