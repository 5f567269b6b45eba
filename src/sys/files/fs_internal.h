#pragma once
// Shared between fs.cpp and the platform files; not for other callers.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sys/files/fs.h"

namespace tervan::sys::fsimpl {

// "<op> <path>: <reason>", wrapping `kind` (ErrNotExist, ErrExist) when given and
// carrying the system's `code` (see SystemCode) when there is one.
Error PathError(std::string_view op, std::string_view path, std::string_view reason, const Error& kind = {},
                uint32_t code = 0);
Error NotDir(std::string_view op, std::string_view path);

// Runs attempt, and again after a growing pause while it fails with ErrHeld, for at
// most kHeldWait or until the thread's HeldWaitsEndWith context ends. Each attempt
// asks the fault hook itself, so an injected hold is waited out like a real one.
Error WhileHeld(const std::function<Error()>& attempt);

// Platform parts.
// The resolved long form of an existing path; none when it does not exist.
std::optional<std::string> ResolveExisting(const std::string& path);
// Windows: lower case; elsewhere the path unchanged.
std::string FoldCase(std::string path);
// Length of the leading volume name ("C:", "\\host\share"); 0 on POSIX.
size_t VolumeLen(std::string_view path);
// Whether two path elements name the same thing (letter case ignored on Windows).
bool SameElem(std::string_view a, std::string_view b);
// Whether the path exists and is a directory, following a link (for MkdirAll):
// -1 cannot be examined, 0 not a directory, 1 a directory.
int StatDir(const std::string& path);

// The kind of a Windows entry by its attributes and reparse tag.
FileKind KindOf(uint32_t attrs, uint32_t tag);

}  // namespace tervan::sys::fsimpl
