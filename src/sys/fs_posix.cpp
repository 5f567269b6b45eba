/*
 * Puts the file operations of tervan::sys on top of POSIX calls: entries are examined, listed,
 * renamed and removed by path, and a File reads and writes through the descriptor it keeps in h_.
 * Operations such as Lstat, Rename and File::Write ask faultAt first and hand back its error
 * without making the system call; Close asks it last. A failed call's errno becomes an error with
 * the operation, the path and a Go-style text.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sys/fault.h"
#include "sys/fs.h"
#include "sys/fs_internal.h"

namespace tervan::sys {

const char kSeparator = '/';
bool IsSeparator(char c) { return c == '/'; }

namespace fsimpl {

size_t VolumeLen(std::string_view) { return 0; }
bool SameElem(std::string_view a, std::string_view b) { return a == b; }

// 1 for a directory, 0 for another entry, -1 when stat fails for whatever reason. Links are
// followed, so a link to a directory gives 1 and a dangling one -1.
int StatDir(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return S_ISDIR(st.st_mode) ? 1 : 0;
}

}  // namespace fsimpl

namespace {

// Go's texts: strerror's wording with a small first letter.
std::string reason(int err) {
  char buf[256];
  const char* s = strerror_r(err, buf, sizeof buf);
  std::string r = s ? s : "unknown error";
  // Two capitals in a row mean an acronym, which keeps its case: "No such file or directory" gets
  // a small n, a text starting with "RPC" stays as it is.
  if (!r.empty() && r[0] >= 'A' && r[0] <= 'Z' && !(r.size() > 1 && r[1] >= 'A' && r[1] <= 'Z'))
    r[0] = char(r[0] - 'A' + 'a');
  return r;
}

Error osError(std::string_view op, std::string_view path, int err) {
  Error kind = err == ENOENT ? ErrNotExist : err == EEXIST ? ErrExist : Error{};
  return fsimpl::PathError(op, path, reason(err), kind);
}

FileKind kindOf(mode_t m) {
  if (S_ISREG(m)) return FileKind::File;
  if (S_ISDIR(m)) return FileKind::Dir;
  if (S_ISLNK(m)) return FileKind::Link;
  return FileKind::Other;
}

}  // namespace

Result<FileInfo> Lstat(const std::string& path) {
  if (Error f = faultAt("lstat", path)) return Fail(f);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Fail(osError("lstat", path, errno));
  FileInfo fi;
  fi.kind = kindOf(st.st_mode);
  fi.mode = st.st_mode & 0777;
  fi.size = uint64_t(st.st_size);
  fi.mtime = SysTime(std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
  return fi;
}

Error Mkdir(const std::string& path, uint32_t mode) {
  if (Error f = faultAt("mkdir", path)) return f;
  if (::mkdir(path.c_str(), mode_t(mode)) != 0) return osError("mkdir", path, errno);
  return {};
}

Error Chmod(const std::string& path, uint32_t mode) {
  if (Error f = faultAt("chmod", path)) return f;
  if (::chmod(path.c_str(), mode_t(mode & 07777)) != 0) return osError("chmod", path, errno);
  return {};
}

Error SetMtime(const std::string& path, SysTime mtime) {
  if (Error f = faultAt("chtimes", path)) return f;
  auto ns = mtime.time_since_epoch().count();
  // Division rounds toward zero, but tv_nsec must lie in 0..999999999. One nanosecond before 1970,
  // ns = -1, gives sec 0 and rem -1, which become sec -1 and rem 999999999.
  long long sec = ns / 1'000'000'000, rem = ns % 1'000'000'000;
  if (rem < 0) {
    rem += 1'000'000'000;
    --sec;
  }
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = time_t(sec);
  ts[0].tv_nsec = ts[1].tv_nsec = long(rem);
  // AT_SYMLINK_NOFOLLOW stamps a link itself, not its target. The access time is set to the same
  // moment.
  if (::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0) return osError("chtimes", path, errno);
  return {};
}

Listing ReadDir(const std::string& path) {
  Listing l;
  if ((l.err = faultAt("readdir", path))) return l;
  DIR* d = ::opendir(path.c_str());
  if (!d) {
    l.err = osError("open", path, errno);
    return l;
  }
  for (;;) {
    // readdir returns null both at the end and on an error; only errno, cleared before each call,
    // tells them apart. After an error the entries read so far stay in the listing.
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) {
      if (errno) l.err = osError("readdirent", path, errno);
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    FileKind kind;
    switch (e->d_type) {
      case DT_REG: kind = FileKind::File; break;
      case DT_DIR: kind = FileKind::Dir; break;
      case DT_LNK: kind = FileKind::Link; break;
      // Some file systems do not fill in d_type, so the entry is examined by itself; if that fails
      // it is listed as Other.
      case DT_UNKNOWN: {
        auto fi = Lstat(path + "/" + name);
        kind = fi ? fi->kind : FileKind::Other;
        break;
      }
      default: kind = FileKind::Other;
    }
    l.entries.push_back({std::move(name), kind});
  }
  ::closedir(d);
  std::sort(l.entries.begin(), l.entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return l;
}

Error Rename(const std::string& from, const std::string& to) {
  if (Error f = faultAt("rename", to)) return f;
  if (::rename(from.c_str(), to.c_str()) != 0) {
    int err = errno;
    return fsimpl::PathError("rename", from + " " + to, reason(err), err == ENOENT ? ErrNotExist : Error{});
  }
  return {};
}

Error Remove(const std::string& path) {
  if (Error f = faultAt("remove", path)) return f;
  if (::unlink(path.c_str()) == 0) return {};
  int err = errno;
  // unlink refuses a directory with EISDIR on Linux and EPERM under POSIX, so either one leads on
  // to rmdir.
  if (err != EISDIR && err != EPERM) return osError("remove", path, err);
  if (::rmdir(path.c_str()) == 0) return {};
  int derr = errno;
  // ENOTDIR shows that the entry was no directory after all, so unlink's error is the true one: an
  // immutable file reports EPERM, a filled directory ENOTEMPTY.
  return osError("remove", path, derr == ENOTDIR ? err : derr);
}

Result<std::string> Abs(std::string_view path) {
  if (IsAbs(path)) return Clean(path);
  char buf[4096];
  if (!::getcwd(buf, sizeof buf)) return Fail(osError("getwd", "", errno));
  return Join({buf, path});
}

Result<File> File::Open(const std::string& path) {
  if (Error f = faultAt("open", path)) return Fail(f);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(osError("open", path, errno));
  File f;
  f.path_ = path;
  f.h_ = fd;
  return f;
}

// The mode counts only when the file is created, and less the umask; an existing file is emptied
// and keeps its bits.
Result<File> File::Create(const std::string& path, uint32_t mode) {
  if (Error f = faultAt("create", path)) return Fail(f);
  // O_NOFOLLOW: a link at the path is refused, never written through.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode_t(mode));
  if (fd < 0) return Fail(osError("open", path, errno));
  File f;
  f.path_ = path;
  f.h_ = fd;
  return f;
}

Result<size_t> File::Read(char* buf, size_t n) {
  if (Error f = faultAt("read", path_)) return Fail(f);
  for (;;) {
    ssize_t got = ::read(int(h_), buf, n);
    if (got >= 0) return size_t(got);
    if (errno != EINTR) return Fail(osError("read", path_, errno));
  }
}

Error File::Write(std::string_view data) {
  if (Error f = faultAt("write", path_)) return f;
  while (!data.empty()) {
    ssize_t put = ::write(int(h_), data.data(), data.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return osError("write", path_, errno);
    }
    data.remove_prefix(size_t(put));
  }
  return {};
}

Error File::Close() {
  // A second Close does nothing and reports success.
  if (h_ == -1) return {};
  int fd = int(std::exchange(h_, -1));
  // Linux releases the descriptor even when close reports an error: never retry.
  if (::close(fd) != 0 && errno != EINTR) return osError("close", path_, errno);
  // Closed all the same: a fault here only changes what is reported.
  return faultAt("close", path_);
}

}  // namespace tervan::sys
