#pragma once
// Replacing a file in one step, through a temporary file that is renamed over it, and
// the temporary names of our own that such a replacement leaves in the user's folders.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tervan::rustdesk {

// Writes data under path + ".tmp" (mode as given) and renames it over path, so
// path holds either its old content or all of data, never a part. A failed write
// removes the temporary file.
Error replaceFile(const std::string& path, std::string_view data, uint32_t mode);
// The same through the temporary file `tmp`, in path's directory.
Error replaceFile(const std::string& path, std::string_view data, uint32_t mode, const std::string& tmp);

// A fresh name beside path for a file of ours that will be renamed onto path:
// path + ".tervan-" + 16 random lower-case hex digits + ".tmp". Used in the user's
// folders, where a fixed name could meet a file of the user's.
Result<std::string> tempBeside(const std::string& path);
// Whether a file name has the form tempBeside gives, so that recovery can tell our
// leftovers from the user's files.
bool isTempName(std::string_view name);

// Test seam: when set, called after the temporary file is complete and before
// the rename; an error it returns is returned as a failure at that point (as a
// crash there would leave things).
extern std::function<Error(const std::string& tmpPath)> beforeReplaceForTest;

}  // namespace tervan::rustdesk
