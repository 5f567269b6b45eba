#pragma once
// An exclusive lock on the first byte of a file, tied to one open handle: it ends
// when the handle is closed or its process ends, and no child ever inherits it.
// Two opens in one process exclude each other as two processes do.
#include <cstdint>
#include <string>
#include <utility>

#include "base/error.h"

namespace tervan::sys {

class FileLock {
 public:
  // Opens `path` for reading and writing, creating it with mode 0600 if missing;
  // never truncates it.
  static Result<FileLock> Open(const std::string& path);

  FileLock(FileLock&& o) noexcept;
  FileLock& operator=(FileLock&& o) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Closing, however the owner goes, is what ends the lock.
  ~FileLock();

  // Takes the lock on byte 0 (length 1) if nobody holds it; fails at once otherwise.
  Error TryLock();
  // Takes the lock on byte 0, waiting as long as another handle holds it.
  Error LockWait();
  // Closes the file, which ends the lock; later calls do nothing.
  void Close();

 private:
  // A descriptor, or a HANDLE on Windows, where INVALID_HANDLE_VALUE is also -1.
  using Native = intptr_t;
  static constexpr Native kClosed = -1;

  FileLock(Native h, std::string path) : h_(h), path_(std::move(path)) {}
  Error Lock(bool wait);
  static void CloseNative(Native h);

  Native h_ = kClosed;
  std::string path_;
};

}  // namespace tervan::sys
