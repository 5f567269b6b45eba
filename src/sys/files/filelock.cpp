/*
 * Moves and closes the handle and sends both ways of locking through Lock. Giving up a handle
 * leaves kClosed behind, so a second Close or a moved-from object's destructor does nothing.
 */
#include "sys/files/filelock.h"

#include <utility>

namespace tervan::sys {

FileLock::FileLock(FileLock&& o) noexcept
    : h_(std::exchange(o.h_, kClosed)), path_(std::move(o.path_)) {}

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    Close();
    h_ = std::exchange(o.h_, kClosed);
    path_ = std::move(o.path_);
  }
  return *this;
}

FileLock::~FileLock() { Close(); }

void FileLock::Close() {
  if (h_ != kClosed) CloseNative(std::exchange(h_, kClosed));
}

Error FileLock::TryLock() { return Lock(false); }
Error FileLock::LockWait() { return Lock(true); }

}  // namespace tervan::sys
