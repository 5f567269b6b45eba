/*
 * Carries out the file operations of tervan::sys with Win32 calls, widening paths on the way in
 * and narrowing names on the way out. Permission bits are reduced to the read-only attribute,
 * which Lstat reads, Chmod sets and evenIfReadOnly lifts for a moment when it stops Rename or
 * Remove. A failed call's error code has to be fetched before another system call can replace it;
 * osError then adds the system's text and a kind.
 */
#include <windows.h>

#include <algorithm>
#include <functional>

#include "sys/fault.h"
#include "sys/fs.h"
#include "sys/fs_internal.h"
#include "sys/wide.h"

namespace tervan::sys {

const char kSeparator = '\\';
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

namespace {

// The system's message, as Go prints it.
std::string reason(DWORD code) {
  // ALLOCATE_BUFFER makes the system allocate the text, hence the address of buf passed as if it
  // were the buffer, and LocalFree to release it. IGNORE_INSERTS leaves placeholders such as %1
  // alone, as there are no arguments for them.
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring w = n && buf ? std::wstring(buf, n) : std::wstring();
  if (buf) LocalFree(buf);
  while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ')) w.pop_back();
  if (w.empty()) return "winapi error #" + std::to_string(code);
  return Narrow(w);
}

Error osError(std::string_view op, std::string_view path, DWORD code) {
  Error kind;
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_BAD_NETPATH) kind = ErrNotExist;
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) kind = ErrExist;
  return fsimpl::PathError(op, path, reason(code), kind);
}

Error lastError(std::string_view op, std::string_view path) { return osError(op, path, GetLastError()); }

FileKind kindOf(DWORD attrs) {
  // Symbolic links and junctions alike: every reparse point is a link.
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return FileKind::Link;
  // Tested after the reparse point because a link to a directory carries the directory attribute
  // too.
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return FileKind::Dir;
  if (attrs & FILE_ATTRIBUTE_DEVICE) return FileKind::Other;
  return FileKind::File;
}

constexpr long long kEpochDiff = 116444736000000000LL;  // 1601 to 1970 in 100 ns

SysTime fromFiletime(FILETIME ft) {
  long long t = (static_cast<long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // A FILETIME counts steps of 100 ns: 116444736010000000 less kEpochDiff is 10000000, and times
  // 100 that is 1000000000 ns, one second into 1970.
  return SysTime(std::chrono::nanoseconds((t - kEpochDiff) * 100));
}

FILETIME toFiletime(SysTime t) {
  long long v = t.time_since_epoch().count() / 100 + kEpochDiff;
  FILETIME ft;
  ft.dwLowDateTime = DWORD(v & 0xffffffff);
  ft.dwHighDateTime = DWORD(v >> 32);
  return ft;
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// FILE_SHARE_DELETE lets others rename or delete a file while it is open here, closer to how POSIX
// behaves.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

namespace fsimpl {

// Length of the leading volume name: 2 for C:\dir. For \\host\share\dir the scan finds the
// separator at 6, runs from 7 to the next one at 12 and returns 12, the length of \\host\share.
// Two leading separators without both a host and a share after them give 0.
size_t VolumeLen(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' && isLetter(p[0])) return 2;
  size_t l = p.size();
  if (l >= 5 && IsSeparator(p[0]) && IsSeparator(p[1]) && !IsSeparator(p[2]) && p[2] != '.') {
    // Stopping before l - 1 guarantees a character after the separator for the tests below.
    for (size_t n = 3; n < l - 1; ++n) {
      if (!IsSeparator(p[n])) continue;
      ++n;
      if (IsSeparator(p[n]) || p[n] == '.') break;
      while (n < l && !IsSeparator(p[n])) ++n;
      return n;
    }
  }
  return 0;
}

// File names ignore case here; the ordinal comparison does so without depending on the user's
// locale.
bool SameElem(std::string_view a, std::string_view b) {
  if (a == b) return true;
  std::wstring wa = Widen(a), wb = Widen(b);
  return CompareStringOrdinal(wa.c_str(), int(wa.size()), wb.c_str(), int(wb.size()), TRUE) == CSTR_EQUAL;
}

int StatDir(const std::string& path) {
  DWORD attrs = GetFileAttributesW(Widen(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return -1;
  return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

}  // namespace fsimpl

Result<FileInfo> Lstat(const std::string& path) {
  if (Error f = faultAt("lstat", path)) return Fail(f);
  WIN32_FILE_ATTRIBUTE_DATA d;
  // Reports a reparse point's own attributes, never its target's.
  if (!GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &d)) return Fail(lastError("lstat", path));
  FileInfo fi;
  fi.kind = kindOf(d.dwFileAttributes);
  bool ro = d.dwFileAttributes & FILE_ATTRIBUTE_READONLY;
  // The bits are made up from the read-only attribute: a file is 0666 or 0444, anything else 0777
  // or 0555. The owner's write bit, 0200, is set just when the attribute is clear, and that is the
  // bit Chmod looks at, so a mode from here can be given back to it.
  if (fi.kind == FileKind::File) fi.mode = ro ? 0444 : 0666;
  else fi.mode = ro ? 0555 : 0777;
  fi.size = (uint64_t(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  fi.mtime = fromFiletime(d.ftLastWriteTime);
  return fi;
}

Error Mkdir(const std::string& path, uint32_t) {
  if (Error f = faultAt("mkdir", path)) return f;
  // Permission bits mean only the read-only attribute here; Chmod applies it.
  if (!CreateDirectoryW(Widen(path).c_str(), nullptr)) return lastError("mkdir", path);
  return {};
}

Error Chmod(const std::string& path, uint32_t mode) {
  if (Error f = faultAt("chmod", path)) return f;
  std::wstring w = Widen(path);
  DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return lastError("chmod", path);
  // Only 0200 matters: 0644 clears the attribute, 0444 sets it.
  DWORD want = (mode & 0200) ? attrs & ~DWORD(FILE_ATTRIBUTE_READONLY) : attrs | FILE_ATTRIBUTE_READONLY;
  if (want == attrs) return {};
  // Clearing the only attribute leaves zero; FILE_ATTRIBUTE_NORMAL is how Windows writes "none".
  if (want == 0) want = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileAttributesW(w.c_str(), want)) return lastError("chmod", path);
  return {};
}

Error SetMtime(const std::string& path, SysTime mtime) {
  if (Error f = faultAt("chtimes", path)) return f;
  // FILE_WRITE_ATTRIBUTES is granted on a read-only file too, which matters because CopyFile calls
  // Chmod before SetMtime. BACKUP_SEMANTICS is needed to open a directory, and OPEN_REPARSE_POINT
  // opens a link itself instead of its target.
  HANDLE h = CreateFileW(Widen(path).c_str(), FILE_WRITE_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError("chtimes", path);
  FILETIME ft = toFiletime(mtime);
  Error e;
  // The null leaves the creation time alone. The error is taken before CloseHandle can change it.
  if (!SetFileTime(h, nullptr, &ft, &ft)) e = lastError("chtimes", path);
  CloseHandle(h);
  return e;
}

Listing ReadDir(const std::string& path) {
  Listing l;
  if ((l.err = faultAt("readdir", path))) return l;
  std::wstring pattern = Widen(path);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    l.err = lastError("open", path);
    return l;
  }
  do {
    std::wstring_view name = d.cFileName;
    if (name == L"." || name == L"..") continue;
    l.entries.push_back({Narrow(name), kindOf(d.dwFileAttributes)});
  } while (FindNextFileW(h, &d));
  // FindNextFileW returns false at the end and on an error alike; the code tells which, and must
  // be read before FindClose.
  DWORD code = GetLastError();
  if (code != ERROR_NO_MORE_FILES) l.err = osError("readdir", path, code);
  FindClose(h);
  std::sort(l.entries.begin(), l.entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return l;
}

namespace {

// Runs op, and once more with the read-only attribute of `w` cleared when op was
// refused for it: a read-only file refuses to be deleted or replaced. `readOnly` says
// whether the entry is a plain read-only one (never a link). The attribute is put
// back if op still fails. The error code of the last try, or 0.
DWORD evenIfReadOnly(const std::wstring& w, DWORD attrs, bool readOnly, const std::function<BOOL()>& op) {
  // Tried first as things stand, so the attributes are touched only after a refusal.
  if (op()) return 0;
  DWORD code = GetLastError();
  if (code != ERROR_ACCESS_DENIED || !readOnly) return code;
  DWORD cleared = attrs & ~DWORD(FILE_ATTRIBUTE_READONLY);
  if (!SetFileAttributesW(w.c_str(), cleared ? cleared : FILE_ATTRIBUTE_NORMAL)) return code;
  if (op()) return 0;
  code = GetLastError();
  SetFileAttributesW(w.c_str(), attrs);  // best effort: leave it as it was
  return code;
}

}  // namespace

Error Rename(const std::string& from, const std::string& to) {
  if (Error f = faultAt("rename", to)) return f;
  std::wstring wfrom = Widen(from), wto = Widen(to);
  DWORD attrs = GetFileAttributesW(wto.c_str());
  // Looks at the target, the entry about to be replaced; when there is none yet, no attribute is
  // in the way.
  bool readOnly = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) &&
                  !(attrs & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
  DWORD code = evenIfReadOnly(wto, attrs, readOnly,
                              [&] { return MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING); });
  return code ? osError("rename", from + " " + to, code) : Error{};
}

Error Remove(const std::string& path) {
  if (Error f = faultAt("remove", path)) return f;
  std::wstring w = Widen(path);
  DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return lastError("remove", path);
  // A directory link (symbolic or junction) goes with RemoveDirectory, which removes
  // the link itself; DeleteFile removes a file link itself.
  bool dir = attrs & FILE_ATTRIBUTE_DIRECTORY;
  // Unlike in Rename, directories count: RemoveDirectory refuses a read-only one as well.
  bool readOnly = (attrs & FILE_ATTRIBUTE_READONLY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT);
  DWORD code = evenIfReadOnly(w, attrs, readOnly, [&] { return dir ? RemoveDirectoryW(w.c_str()) : DeleteFileW(w.c_str()); });
  return code ? osError("remove", path, code) : Error{};
}

Result<std::string> Abs(std::string_view path) {
  std::wstring w = Widen(path);
  if (w.empty()) w = L".";
  // Asked without a buffer, the call returns the size with the closing zero; with one, the length
  // without it. For C:\a that is 5, then 4. A second result that does not fit can come from a
  // current directory changed in between.
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return Fail(lastError("abs", path));
  std::wstring buf(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, buf.data(), nullptr);
  if (n == 0 || n >= buf.size()) return Fail(lastError("abs", path));
  buf.resize(n);
  return Clean(Narrow(buf));
}

Result<File> File::Open(const std::string& path) {
  if (Error f = faultAt("open", path)) return Fail(f);
  HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(lastError("open", path));
  File f;
  f.path_ = path;
  f.h_ = reinterpret_cast<intptr_t>(h);
  return f;
}

Result<File> File::Create(const std::string& path, uint32_t mode) {
  if (Error f = faultAt("create", path)) return Fail(f);
  std::wstring w = Widen(path);
  DWORD attrs = GetFileAttributesW(w.c_str());
  // A link at the path is refused, never written through.
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT))
    return Fail(osError("open", path, ERROR_CANT_ACCESS_FILE));
  // Without 0200 the file is created read-only, yet this handle can still write it: the attribute
  // stops only later opens.
  DWORD create = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS, create, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(lastError("open", path));
  File f;
  f.path_ = path;
  f.h_ = reinterpret_cast<intptr_t>(h);
  return f;
}

Result<size_t> File::Read(char* buf, size_t n) {
  if (Error f = faultAt("read", path_)) return Fail(f);
  DWORD got = 0;
  // The call counts in a DWORD. Cast uncut, a request for 4294967296 bytes would become 0, and the
  // empty result would look like the end of the file; cut to 1 GiB it is only a short read.
  DWORD want = DWORD(std::min<size_t>(n, 1u << 30));
  if (!::ReadFile(reinterpret_cast<HANDLE>(h_), buf, want, &got, nullptr)) {
    DWORD code = GetLastError();
    // The other end of a pipe closing is the end of the data, not a failure.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return size_t(0);
    return Fail(osError("read", path_, code));
  }
  return size_t(got);
}

Error File::Write(std::string_view data) {
  if (Error f = faultAt("write", path_)) return f;
  while (!data.empty()) {
    DWORD put = 0;
    // Slices of at most 1 GiB, for the same DWORD limit as in Read; put says how far each one got.
    DWORD want = DWORD(std::min<size_t>(data.size(), 1u << 30));
    if (!::WriteFile(reinterpret_cast<HANDLE>(h_), data.data(), want, &put, nullptr)) return lastError("write", path_);
    data.remove_prefix(put);
  }
  return {};
}

Error File::Close() {
  if (h_ == -1) return {};
  HANDLE h = reinterpret_cast<HANDLE>(std::exchange(h_, -1));
  if (!CloseHandle(h)) return lastError("close", path_);
  // Closed all the same: a fault here only changes what is reported.
  return faultAt("close", path_);
}

}  // namespace tervan::sys
