/*
 * Provides environment variables, links, tree removal and temporarily undeletable paths to tests
 * on Linux. Hold::Start marks a path immutable and returns an object whose thread clears the flag
 * after the given time, or at once when the object is destroyed. Both steps go through
 * setImmutable, so a hold cannot start where the process may not change inode flags.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/sync.h"
#include "sys/files/fs.h"
#include "ws_fixture.h"

namespace tervan::wstest {

void SetEnvVar(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
void UnsetEnvVar(const std::string& name) { ::unsetenv(name.c_str()); }

bool UnderWine() { return false; }

Error RemoveTree(const std::string& path) { return sys::RemoveAll(path); }

Error MakeSymlink(const std::string& target, const std::string& link) {
  if (::symlink(target.c_str(), link.c_str()) != 0) return Error::New("symlink " + link + ": " + std::strerror(errno));
  return {};
}

namespace {

Error setImmutable(const std::string& path, bool on) {
  // O_NOFOLLOW makes a symbolic link fail to open, so its target never gets the flag.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Error::New("open " + path + ": " + std::strerror(errno));
  int flags = 0;
  int rc = ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
  if (rc == 0) {
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    rc = ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  }
  // Taken before close, which may overwrite errno.
  int err = errno;
  ::close(fd);
  if (rc != 0) return Error::New("chattr " + path + ": " + std::strerror(err));
  return {};
}

class immutableHold : public Hold {
 public:
  immutableHold(std::string path, Duration d) : path_(std::move(path)), t_([this, d](std::stop_token st) {
    Mutex mu;
    std::unique_lock l(mu);
    // The predicate stays false, so a spurious wakeup goes back to waiting; only the timeout or
    // the stop request from the jthread destructor ends it.
    std::condition_variable_any().wait_for(l, st, d, [] { return false; });
    (void)setImmutable(path_, false);
  }) {}

 private:
  std::string path_;
  // Last member: the thread starts once path_ is built, and is stopped and joined before path_ is
  // destroyed.
  std::jthread t_;
};

}  // namespace

Result<std::unique_ptr<Hold>> Hold::Start(const std::string& path, Duration d, bool) {
  if (Error e = setImmutable(path, true)) return Fail(e);
  return std::unique_ptr<Hold>(new immutableHold(path, d));
}

}  // namespace tervan::wstest
