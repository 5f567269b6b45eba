#include <windows.h>

#include "sys/files/filelock.h"
#include "sys/system_error.h"
#include "sys/win/handle.h"
#include "sys/win/wide.h"

namespace tervan::sys {

Result<FileLock> FileLock::Open(const std::string& path) {
  // No security attributes: the handle is not inheritable. Mode 0600 leaves the
  // file writable, which on Windows is all that the mode decides. Deleting is not
  // shared: a lock file replaced while held would let a second client lock the new one.
  win::Handle h(CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return Fail(LastSysError("open", path));
  return FileLock(intptr_t(h.release()), path);
}

Error FileLock::Lock(bool wait) {
  if (h_ == kClosed) return Error::New("lock " + path_ + ": file closed");
  OVERLAPPED at_zero = {};
  DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (!LockFileEx(HANDLE(h_), flags, 0, 1, 0, &at_zero)) return LastSysError("lock", path_);
  return {};
}

void FileLock::CloseNative(Native h) { win::Handle(HANDLE(h)).Reset(); }

}  // namespace tervan::sys
