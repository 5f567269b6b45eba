#include <windows.h>

#include "sys/filelock.h"
#include "sys/process_error.h"
#include "sys/wide.h"

namespace tervan::sys {

Result<FileLock> FileLock::Open(const std::string& path) {
  // No security attributes: the handle is not inheritable. Mode 0600 leaves the
  // file writable, which on Windows is all that the mode decides. Deleting is not
  // shared: a lock file replaced while held would let a second client lock the new one.
  HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(LastSysError("open", path));
  return FileLock(intptr_t(h), path);
}

Error FileLock::Lock(bool wait) {
  if (h_ == kClosed) return Error::New("lock " + path_ + ": file closed");
  OVERLAPPED at_zero = {};
  DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (!LockFileEx(HANDLE(h_), flags, 0, 1, 0, &at_zero)) return LastSysError("lock", path_);
  return {};
}

void FileLock::CloseNative(Native h) { CloseHandle(HANDLE(h)); }

}  // namespace tervan::sys
