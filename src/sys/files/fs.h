#pragma once
// File-system services for the workspace, the guards, recovery and the engine.
// Paths are UTF-8 and use the platform's separator. Nothing here follows a link
// unless it says so: examining, walking, removing and creating files act on a link
// itself. On Windows the name-surrogate reparse points (symbolic links, junctions and
// their kin) count as links; any other reparse point (a compressed, deduplicated or
// cloud file) is an ordinary file or folder. Permission bits stand for the read-only
// attribute alone.
// OS errors read like Go's: "<op> <path>: <reason>".
//
// A file another program holds for a moment (a virus scanner, the search indexer, a
// RustDesk still exiting) is waited out: an operation refused for that is tried again
// with a growing pause, for at most kHeldWait, before its error (wrapping ErrHeld) is
// returned. Files that are written and then renamed into place are flushed first, and
// the rename is made durable.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"

namespace tervan::sys {

// Wrapped by every error that says a path does not exist, or already does.
extern const Error ErrNotExist;
extern const Error ErrExist;
// Wrapped by the error of an operation that another program's hold on the file refused:
// a sharing or lock violation, access denied on a file that is there, a pending delete
// (natively: an immutable file, a busy one).
extern const Error ErrHeld;
inline constexpr Duration kHeldWait = std::chrono::seconds(5);

// The system's own code behind a failed operation (GetLastError's on Windows, errno
// natively), for callers that must pass it on as the system said it; 0 when there is
// none (an injected fault, a delete still pending, a check of our own).
uint32_t SystemCode(const Error& err);

// While one lives, waits for held files on this thread end early when ctx ends.
class HeldWaitsEndWith {
 public:
  explicit HeldWaitsEndWith(const Context& ctx);
  ~HeldWaitsEndWith();
  HeldWaitsEndWith(const HeldWaitsEndWith&) = delete;
  HeldWaitsEndWith& operator=(const HeldWaitsEndWith&) = delete;

 private:
  const Context* prev_;
};

enum class FileKind { File, Dir, Link, Other };

struct FileInfo {
  FileKind kind = FileKind::Other;
  // The low nine permission bits. On Windows 0666/0444 for files and 0777/0555 for
  // directories and links, by the read-only attribute.
  uint32_t mode = 0;
  uint64_t size = 0;
  SysTime mtime{};
  // Windows only: the creation time and the hidden and system attributes, which the
  // guards keep through a session; natively the zero time and false.
  SysTime btime{};
  bool hidden = false, system = false;

  bool IsFile() const { return kind == FileKind::File; }
  bool IsDir() const { return kind == FileKind::Dir; }
};

// The entry itself, never a link's target.
Result<FileInfo> Lstat(const std::string& path);

// What makes an entry itself rather than its name: its volume and its number there
// (st_dev and st_ino natively; on Windows the volume serial number and the file index).
// Another entry put under the same name has another, while the first one lives; a
// rename keeps it. Apart from Lstat because Windows must open the entry to read it.
struct FileID {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileID&) const = default;
};
// Of the entry itself, never a link's target.
Result<FileID> Identity(const std::string& path);

// Creates one directory; its parent must exist.
Error Mkdir(const std::string& path, uint32_t mode);
// Creates the directory and every missing parent. An existing directory is no
// error (a link to one counts as one here, so a linked profile folder works);
// an existing file of that name is.
Error MkdirAll(const std::string& path, uint32_t mode);
// On Windows only the owner-write bit counts: with 0200 the read-only attribute
// is cleared, without it set.
Error Chmod(const std::string& path, uint32_t mode);
// Sets the access and modification times of the entry itself.
Error SetMtime(const std::string& path, SysTime mtime);
// Gives the entry the creation time, hidden and system attributes of `like` (Windows;
// natively nothing is done).
Error SetExtra(const std::string& path, const FileInfo& like);
// Makes the creation, removal and renaming of entries in dir durable: fsync of the
// folder natively; nothing on Windows, where renames are written through.
Error SyncDir(const std::string& dir);

struct DirEntry {
  std::string name;
  FileKind kind = FileKind::Other;
};
// Entries sorted by the bytes of their names, "." and ".." left out. On an error
// part-way, `err` is set and `entries` holds what was read before it.
struct Listing {
  std::vector<DirEntry> entries;
  Error err;
};
Listing ReadDir(const std::string& path);

Result<std::string> ReadFile(const std::string& path);
// Creates or truncates `path` with `mode` and writes `data`. A link at `path` is
// refused, never written through.
Error WriteFile(const std::string& path, std::string_view data, uint32_t mode);
// Moves `from` to `to`, replacing an existing `to` in one step, also one that another
// program has open (Windows 10 1809 and later), and durably.
Error Rename(const std::string& from, const std::string& to);
// Removes a file, a link (never its target) or an empty directory. On Windows a
// read-only file is removed as well.
Error Remove(const std::string& path);
// Removes `path` and everything under it without following any link; a path that
// does not exist is no error.
Error RemoveAll(const std::string& path);

// Depth-first walk: `root` first, then each directory's entries in the byte order
// of their names, a directory before its contents; links are reported, never
// followed. `rel` is the path relative to `root` ("." for root itself). When an
// entry cannot be examined or a directory cannot be read, the visitor is called
// with `err` set (and `info` null when the entry could not be examined). A
// visitor error stops the walk and is returned, except ErrSkipDir, which on a
// directory skips its contents (on another entry, the rest of its directory).
extern const Error ErrSkipDir;
struct WalkItem {
  const std::string& path;
  const std::string& rel;
  const FileInfo* info;
  const Error& err;
};
Error Walk(const std::string& root, const std::function<Error(const WalkItem&)>& visit);

// Paths.
extern const char kSeparator;
bool IsSeparator(char c);
bool IsAbs(std::string_view path);
// The shortest equivalent path by lexical processing (Go's filepath.Clean); on
// Windows slashes become backslashes and a volume name is kept.
std::string Clean(std::string_view path);
// The elements joined with the separator and cleaned; empty elements are skipped.
std::string Join(std::initializer_list<std::string_view> elems);
std::string Dir(std::string_view path);
std::string Base(std::string_view path);
Result<std::string> Abs(std::string_view path);
// `target` relative to `base`, lexically; an error when there is none (other volume).
Result<std::string> Rel(std::string_view base, std::string_view target);

// An open file, owned: closed by its destructor, movable, not copyable.
class File {
 public:
  // For reading; follows a link like any open.
  static Result<File> Open(const std::string& path);
  // As Open, and while it is open nobody else may write, rename or delete the file
  // (Windows' share modes; natively as Open, where no such lock exists).
  static Result<File> OpenDenyWrite(const std::string& path);
  // For writing only: created or truncated with `mode`; a link at `path` is refused.
  static Result<File> Create(const std::string& path, uint32_t mode);

  File() = default;
  File(File&& o) noexcept;
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Up to n bytes; 0 at the end of the file.
  Result<size_t> Read(char* buf, size_t n);
  // All of `data`, or an error.
  Error Write(std::string_view data);
  // Puts what was written on the disk (FlushFileBuffers, fsync).
  Error Sync();
  // The first close error is returned; closing twice is no error.
  Error Close();
  bool IsOpen() const;
  const std::string& path() const { return path_; }

 private:
  File(std::string path, intptr_t h) : path_(std::move(path)), h_(h) {}
  void Reset();
  std::string path_;
  intptr_t h_ = -1;  // a descriptor, or a HANDLE on Windows
};

// `path` in the one form in which two names of the same place compare equal as
// texts: absolute and clean (sys::Abs), its longest existing part resolved, the rest
// kept as written. Windows: long names instead of 8.3 ones, and lower case, since
// the file system ignores case. Linux: links resolved, as the kernel reports
// program paths; letter case kept, since the file system keeps it.
std::string ComparablePath(std::string_view path);

}  // namespace tervan::sys
