#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "sys/files/filelock.h"
#include "sys/system_error.h"

namespace tervan::sys {

Result<FileLock> FileLock::Open(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(LastSysError("open", path));
  return FileLock(fd, path);
}

// An open-file-description lock belongs to this open, not to the process, so a
// second open in the same process is refused as another process would be.
Error FileLock::Lock(bool wait) {
  if (h_ == kClosed) return Error::New("lock " + path_ + ": file closed");
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  while (fcntl(int(h_), wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) != 0)
    if (errno != EINTR || !wait) return LastSysError("lock", path_);
  return {};
}

void FileLock::CloseNative(Native h) { close(int(h)); }

}  // namespace tervan::sys
