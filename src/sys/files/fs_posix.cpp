/*
 * Carries out the file operations through POSIX system calls. Operations that may meet a file held
 * by others run as an attempt inside WhileHeld: the attempt asks the fault hook first, makes its
 * system call, and on failure turns errno into an Error through osError or PathError. The kind
 * chosen there steers the loop, since ErrHeld alone brings another attempt. Attempts therefore
 * have to be repeatable, and what must survive between them, such as a descriptor or the unwritten
 * rest of the data, lives outside the lambda. Rename relies on SyncDir to make its result durable.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "sys/fault.h"
#include "sys/files/fs.h"
#include "sys/files/fs_internal.h"
#include "sys/system_error.h"

namespace tervan::sys {

const char kSeparator = '/';
bool IsSeparator(char c) { return c == '/'; }

namespace fsimpl {

size_t VolumeLen(std::string_view) { return 0; }
bool SameElem(std::string_view a, std::string_view b) { return a == b; }

// Uses stat and not lstat, so a link to a folder gives 1, while a link whose target is gone gives
// -1.
int StatDir(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return S_ISDIR(st.st_mode) ? 1 : 0;
}

}  // namespace fsimpl

namespace {

// Go's texts: the system's wording with a small first letter.
std::string reason(int err) {
  std::string r = SystemMessage(static_cast<unsigned long>(err));
  // "No such file" becomes "no such file", but a text whose second letter is a capital too starts
  // with an acronym and stays as it is.
  if (!r.empty() && r[0] >= 'A' && r[0] <= 'Z' && !(r.size() > 1 && r[1] >= 'A' && r[1] <= 'Z'))
    r[0] = char(r[0] - 'A' + 'a');
  return r;
}

// An immutable or append-only file (chattr +i) refuses with EPERM: the nearest thing
// here to a file held by another program, and waited out the same way.
bool held(int err) { return err == EBUSY || err == ETXTBSY || err == EPERM; }

// Takes the error number as an argument because later calls may overwrite errno. A held code gets
// the kind ErrHeld, which makes a surrounding WhileHeld try again; codes outside these groups
// carry no kind and end the wait at once.
Error osError(std::string_view op, std::string_view path, int err) {
  Error kind = err == ENOENT ? ErrNotExist : err == EEXIST ? ErrExist : held(err) ? ErrHeld : Error{};
  return fsimpl::PathError(op, path, reason(err), kind, uint32_t(err));
}

using fsimpl::WhileHeld;

// Sockets, pipes and devices come out as Other.
FileKind kindOf(mode_t m) {
  if (S_ISREG(m)) return FileKind::File;
  if (S_ISDIR(m)) return FileKind::Dir;
  if (S_ISLNK(m)) return FileKind::Link;
  return FileKind::Other;
}

// The entry's own status, through the fault hook as `op`.
Error lstatAs(std::string_view op, const std::string& path, struct stat& st) {
  return WhileHeld([&]() -> Error {
    if (Error f = faultAt(op, path)) return f;
    if (::lstat(path.c_str(), &st) != 0) return osError(op, path, errno);
    return {};
  });
}

}  // namespace

Result<FileInfo> Lstat(const std::string& path) {
  struct stat st;
  if (Error err = lstatAs("lstat", path, st)) return Fail(err);
  FileInfo fi;
  fi.kind = kindOf(st.st_mode);
  // Keeps the permission bits only: 0104755 gives 0755, with the file type and the set-id and
  // sticky bits dropped.
  fi.mode = st.st_mode & 0777;
  fi.size = uint64_t(st.st_size);
  fi.mtime = SysTime(std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
  return fi;
}

// Device and inode together name the entry, so two hard links to one file compare equal. A
// symbolic link has its own identity, not that of its target.
Result<FileID> Identity(const std::string& path) {
  struct stat st;
  if (Error err = lstatAs("fileid", path, st)) return Fail(err);
  return FileID{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

// The process umask narrows the mode: 0777 under a umask of 022 creates 0755. Chmod is not
// narrowed this way.
Error Mkdir(const std::string& path, uint32_t mode) {
  return WhileHeld([&]() -> Error {
    if (Error f = faultAt("mkdir", path)) return f;
    if (::mkdir(path.c_str(), mode_t(mode)) != 0) return osError("mkdir", path, errno);
    return {};
  });
}

Error Chmod(const std::string& path, uint32_t mode) {
  return WhileHeld([&]() -> Error {
    if (Error f = faultAt("chmod", path)) return f;
    if (::chmod(path.c_str(), mode_t(mode & 07777)) != 0) return osError("chmod", path, errno);
    return {};
  });
}

// Neither the creation time nor hidden and system attributes exist here to be set.
Error SetExtra(const std::string&, const FileInfo&) { return {}; }

Error SyncDir(const std::string& dir) {
  return WhileHeld([&]() -> Error {
    if (Error f = faultAt("syncdir", dir)) return f;
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return osError("open", dir, errno);
    // errno is saved before close, which may overwrite it. It means something only when rc is not
    // 0.
    int rc = ::fsync(fd), err = errno;
    ::close(fd);
    // A file system that cannot sync a folder (EINVAL) has nothing more to give.
    if (rc != 0 && err != EINVAL) return osError("sync", dir, err);
    return {};
  });
}

Error SetMtime(const std::string& path, SysTime mtime) {
  auto ns = mtime.time_since_epoch().count();
  long long sec = ns / 1'000'000'000, rem = ns % 1'000'000'000;
  // Division rounds towards zero, but tv_nsec must lie in 0 to 999999999. For -1 ns, sec is 0 and
  // rem is -1, which becomes second -1 with 999999999 ns.
  if (rem < 0) {
    rem += 1'000'000'000;
    --sec;
  }
  struct timespec ts[2];
  // Both the access and the modification time are set to this value.
  ts[0].tv_sec = ts[1].tv_sec = time_t(sec);
  ts[0].tv_nsec = ts[1].tv_nsec = long(rem);
  return WhileHeld([&]() -> Error {
    if (Error f = faultAt("chtimes", path)) return f;
    if (::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0) return osError("chtimes", path, errno);
    return {};
  });
}

Listing ReadDir(const std::string& path) {
  Listing l;
  DIR* d = nullptr;
  l.err = WhileHeld([&]() -> Error {
    if (Error f = faultAt("readdir", path)) return f;
    d = ::opendir(path.c_str());
    return d ? Error{} : osError("open", path, errno);
  });
  if (l.err) return l;
  for (;;) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end, so
    // only a cleared errno tells the two apart. On failure the entries read so far stay in the
    // listing beside the error.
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
      // Some file systems don't report a type here, so the entry is examined itself. One that
      // vanished in the meantime is still listed, as Other.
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
  // The system gives entries in no fixed order; sorting by bytes makes listings repeatable.
  std::sort(l.entries.begin(), l.entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return l;
}

Error Rename(const std::string& from, const std::string& to) {
  Error err = WhileHeld([&]() -> Error {
    if (Error f = faultAt("rename", to)) return f;
    if (::rename(from.c_str(), to.c_str()) != 0) {
      // Copied first, as building the message below may change errno.
      int e = errno;
      return fsimpl::PathError("rename", from + " " + to, reason(e),
                               e == ENOENT ? ErrNotExist : held(e) ? ErrHeld : Error{}, uint32_t(e));
    }
    return {};
  });
  if (err) return err;
  // The new name is on the disk only once its folder is.
  if (Error e = SyncDir(Dir(to))) return e;
  // An error from either folder sync comes after the rename has taken place, so the file is then
  // already under its new name.
  if (Dir(from) != Dir(to)) return SyncDir(Dir(from));
  return {};
}

Error Remove(const std::string& path) {
  return WhileHeld([&]() -> Error {
    if (Error f = faultAt("remove", path)) return f;
    if (::unlink(path.c_str()) == 0) return {};
    int err = errno;
    // unlink refuses a folder with EISDIR on Linux and EPERM on other systems, so both lead on to
    // rmdir.
    if (err != EISDIR && err != EPERM) return osError("remove", path, err);
    if (::rmdir(path.c_str()) == 0) return {};
    int derr = errno;
    // ENOTDIR means it was no folder after all, so the refusal from unlink is the true one: an
    // immutable file gives EPERM, then ENOTDIR, and is reported and waited out as EPERM. For a
    // folder the rmdir error counts, such as ENOTEMPTY.
    return osError("remove", path, derr == ENOTDIR ? err : derr);
  });
}

Result<std::string> Abs(std::string_view path) {
  if (IsAbs(path)) return Clean(path);
  char buf[4096];
  if (!::getcwd(buf, sizeof buf)) return Fail(osError("getwd", "", errno));
  return Join({buf, path});
}

// No share modes here: nothing can keep another program from writing.
Result<File> File::OpenDenyWrite(const std::string& path) { return Open(path); }

Result<File> File::Open(const std::string& path) {
  int fd = -1;
  Error err = WhileHeld([&]() -> Error {
    if (Error f = faultAt("open", path)) return f;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd < 0 ? osError("open", path, errno) : Error{};
  });
  if (err) return Fail(err);
  return File(path, fd);
}

// The mode applies only to a file created here; an existing one is emptied and keeps its
// permissions.
Result<File> File::Create(const std::string& path, uint32_t mode) {
  int fd = -1;
  Error err = WhileHeld([&]() -> Error {
    if (Error f = faultAt("create", path)) return f;
    // O_NOFOLLOW: a link at the path is refused, never written through.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode_t(mode));
    return fd < 0 ? osError("open", path, errno) : Error{};
  });
  if (err) return Fail(err);
  return File(path, fd);
}

// May return fewer bytes than asked for; 0 for a nonzero n means the end of the file.
Result<size_t> File::Read(char* buf, size_t n) {
  size_t got = 0;
  Error err = WhileHeld([&]() -> Error {
    if (Error f = faultAt("read", path_)) return f;
    for (;;) {
      ssize_t r = ::read(int(h_), buf, n);
      if (r >= 0) {
        got = size_t(r);
        return {};
      }
      if (errno != EINTR) return osError("read", path_, errno);
    }
  });
  if (err) return Fail(err);
  return got;
}

Error File::Write(std::string_view data) {
  return WhileHeld([&]() -> Error {
    if (Error f = faultAt("write", path_)) return f;
    // write may take only part of the data, and data shrinks by what was taken. As it lives
    // outside the lambda, a repeated attempt goes on from there: if 4 of 10 bytes went out before
    // a hold, the next attempt sends the other 6 and repeats none.
    while (!data.empty()) {
      ssize_t put = ::write(int(h_), data.data(), data.size());
      if (put < 0) {
        if (errno == EINTR) continue;
        return osError("write", path_, errno);
      }
      data.remove_prefix(size_t(put));
    }
    return {};
  });
}

Error File::Sync() {
  return WhileHeld([&]() -> Error {
    if (Error f = faultAt("sync", path_)) return f;
    if (::fsync(int(h_)) != 0 && errno != EINVAL) return osError("sync", path_, errno);
    return {};
  });
}

Error File::Close() {
  if (h_ == -1) return {};
  // h_ is cleared before the close, so a second Close does nothing and cannot hit a descriptor
  // number reused since.
  int fd = int(std::exchange(h_, -1));
  // Linux releases the descriptor even when close reports an error: never retry.
  if (::close(fd) != 0 && errno != EINTR) return osError("close", path_, errno);
  // Closed all the same: a fault here only changes what is reported.
  return faultAt("close", path_);
}

namespace fsimpl {

// Gives none on any failure of realpath, such as a folder that may not be searched, and not only
// for a missing path.
std::optional<std::string> ResolveExisting(const std::string& path) {
  char buf[PATH_MAX];
  if (!realpath(path.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

std::string FoldCase(std::string path) { return path; }

}  // namespace fsimpl

}  // namespace tervan::sys
