#pragma once
// Files replaced whole: new content, or a copy of another file, written under a
// temporary name beside the target, flushed, and renamed over it in one step, so that
// the target holds its old bytes or all of the new ones, never a part. And the
// temporary names of our own that such a replacement may leave in the user's folders.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sys/files/fs.h"

namespace tervan::sys {

// Writes data under path + ".tmp" (mode as given) and renames it over path. A failed
// write removes the temporary file.
Error ReplaceFile(const std::string& path, std::string_view data, uint32_t mode);
// The same through the temporary file `tmp`, in path's directory.
Error ReplaceFile(const std::string& path, std::string_view data, uint32_t mode, const std::string& tmp);

// Copies src to target with src's permission bits, modification time, and on Windows
// its creation time and hidden and system attributes, through a temporary file beside
// target (TempBeside), with target's missing parents made (0700). With `digest`, the
// SHA-256 (hex) of the bytes copied is put there.
Error CopyFile(const std::string& src, const std::string& target, const FileInfo& srcInfo,
               std::string* digest = nullptr);
// Whether target is a regular file with src's permission bits, size and bytes.
bool SameFile(const std::string& src, const std::string& target, const FileInfo& srcInfo);

// A fresh name beside path for a file of ours that will be renamed onto path:
// path + ".tervan-" + 16 random lower-case hex digits + ".tmp". Used in the user's
// folders, where a fixed name could meet a file of the user's.
Result<std::string> TempBeside(const std::string& path);
// Whether a file name has the form TempBeside gives, so that recovery can tell our
// leftovers from the user's files.
bool IsTempName(std::string_view name);

}  // namespace tervan::sys
