#include <windows.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "sys/fault.h"
#include "sys/files/fs.h"
#include "sys/files/fs_internal.h"
#include "sys/system_error.h"
#include "sys/win/handle.h"
#include "sys/win/wide.h"

namespace tervan::sys {

const char kSeparator = '\\';
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

namespace {

// Whether a refusal of an operation on `path` comes from another program's hold on
// it: a sharing or lock violation, a delete still pending, or access denied on a
// file that is there (a replace or delete of a file someone has open is refused so).
// Access denied on a folder, or on a name that is not there, is a real refusal.
bool heldRefusal(DWORD code, std::string_view path) {
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_DELETE_PENDING) return true;
  if (code != ERROR_ACCESS_DENIED || path.empty()) return false;
  DWORD attrs = GetFileAttributesW(Widen(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    DWORD why = GetLastError();
    return why == ERROR_ACCESS_DENIED || why == ERROR_DELETE_PENDING;  // a delete pending on it
  }
  return !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// `held` names the file whose hold may explain the error, when it is not `path`.
Error osError(std::string_view op, std::string_view path, DWORD code, std::string_view held = {}) {
  Error kind;
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_BAD_NETPATH) kind = ErrNotExist;
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) kind = ErrExist;
  if (heldRefusal(code, held.empty() ? path : held)) kind = ErrHeld;
  return fsimpl::PathError(op, path, SystemMessage(code), kind, code);
}

Error lastError(std::string_view op, std::string_view path) { return osError(op, path, GetLastError()); }

using fsimpl::WhileHeld;

}  // namespace

namespace {

// The reparse tag of a path that carries a reparse point, 0 when it cannot be read.
DWORD reparseTag(const std::wstring& w) {
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileExW(w.c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return 0;
  FindClose(h);
  return (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? d.dwReserved0 : 0;
}

DWORD tagOf(const std::wstring& w, DWORD attrs) { return (attrs & FILE_ATTRIBUTE_REPARSE_POINT) ? reparseTag(w) : 0; }

bool isLink(const std::wstring& w, DWORD attrs) { return fsimpl::KindOf(attrs, tagOf(w, attrs)) == FileKind::Link; }

constexpr long long kEpochDiff = 116444736000000000LL;  // 1601 to 1970 in 100 ns

SysTime fromFiletime(FILETIME ft) {
  long long t = (static_cast<long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return SysTime(std::chrono::nanoseconds((t - kEpochDiff) * 100));
}

FILETIME toFiletime(SysTime t) {
  long long v = t.time_since_epoch().count() / 100 + kEpochDiff;
  FILETIME ft;
  ft.dwLowDateTime = DWORD(v & 0xffffffff);
  ft.dwHighDateTime = DWORD(v >> 32);
  return ft;
}

constexpr DWORD kExtraAttrs = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

namespace fsimpl {

size_t VolumeLen(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' && isLetter(p[0])) return 2;
  size_t l = p.size();
  if (l >= 5 && IsSeparator(p[0]) && IsSeparator(p[1]) && !IsSeparator(p[2]) && p[2] != '.') {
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
  WIN32_FILE_ATTRIBUTE_DATA d;
  const std::wstring w = Widen(path);
  Error err = WhileHeld([&]() -> Error {
    if (Error f = faultAt("lstat", path)) return f;
    // Reports a reparse point's own attributes, never its target's.
    if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &d)) return lastError("lstat", path);
    return {};
  });
  if (err) return Fail(err);
  FileInfo fi;
  fi.kind = fsimpl::KindOf(d.dwFileAttributes, tagOf(w, d.dwFileAttributes));
  fi.btime = fromFiletime(d.ftCreationTime);
  fi.hidden = d.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN;
  fi.system = d.dwFileAttributes & FILE_ATTRIBUTE_SYSTEM;
  bool ro = d.dwFileAttributes & FILE_ATTRIBUTE_READONLY;
  if (fi.kind == FileKind::File) fi.mode = ro ? 0444 : 0666;
  else fi.mode = ro ? 0555 : 0777;
  fi.size = (uint64_t(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  fi.mtime = fromFiletime(d.ftLastWriteTime);
  return fi;
}

Result<FileID> Identity(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION d;
  Error err = WhileHeld([&]() -> Error {
    if (Error f = faultAt("fileid", path)) return f;
    // Reading attributes only, which a folder or a file open elsewhere allows; a reparse
    // point is opened itself, never its target.
    win::Handle h(CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) return lastError("fileid", path);
    if (!GetFileInformationByHandle(h.get(), &d)) return lastError("fileid", path);
    return {};
  });
  if (err) return Fail(err);
  return FileID{d.dwVolumeSerialNumber, (uint64_t(d.nFileIndexHigh) << 32) | d.nFileIndexLow};
}

Error Mkdir(const std::string& path, uint32_t) {
  return WhileHeld([&]() -> Error {
    if (Error f = faultAt("mkdir", path)) return f;
    // Permission bits mean only the read-only attribute here; Chmod applies it.
    if (!CreateDirectoryW(Widen(path).c_str(), nullptr)) return lastError("mkdir", path);
    return {};
  });
}

namespace {

// Sets the attributes in `mask` to those of `want`, leaving the others as they are.
Error setAttrs(const std::string& op, const std::string& path, DWORD mask, DWORD want) {
  return WhileHeld([&]() -> Error {
    if (Error f = faultAt(op, path)) return f;
    std::wstring w = Widen(path);
    DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return lastError(op, path);
    DWORD next = (attrs & ~mask) | (want & mask);
    if (next == attrs) return {};
    if (next == 0) next = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileAttributesW(w.c_str(), next)) return lastError(op, path);
    return {};
  });
}

// Sets the times given (null: left as they are) on the entry itself.
Error setTimes(const std::string& path, const FILETIME* created, const FILETIME* written) {
  return WhileHeld([&]() -> Error {
    if (Error f = faultAt("chtimes", path)) return f;
    win::Handle h(CreateFileW(Widen(path).c_str(), FILE_WRITE_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) return lastError("chtimes", path);
    if (!SetFileTime(h.get(), created, written, written)) return lastError("chtimes", path);
    return {};
  });
}

}  // namespace

Error Chmod(const std::string& path, uint32_t mode) {
  return setAttrs("chmod", path, FILE_ATTRIBUTE_READONLY, (mode & 0200) ? 0 : FILE_ATTRIBUTE_READONLY);
}

Error SetMtime(const std::string& path, SysTime mtime) {
  FILETIME ft = toFiletime(mtime);
  return setTimes(path, nullptr, &ft);
}

Error SetExtra(const std::string& path, const FileInfo& like) {
  DWORD want = (like.hidden ? FILE_ATTRIBUTE_HIDDEN : 0) | (like.system ? FILE_ATTRIBUTE_SYSTEM : 0);
  if (Error e = setAttrs("chattr", path, kExtraAttrs, want)) return e;
  if (like.btime == SysTime{}) return {};
  FILETIME ft = toFiletime(like.btime);
  return setTimes(path, &ft, nullptr);
}

// Renames are written through (MOVEFILE_WRITE_THROUGH, or a flush after the rename by
// handle); NTFS journals the names themselves.
Error SyncDir(const std::string&) { return {}; }

Listing ReadDir(const std::string& path) {
  Listing l;
  std::wstring pattern = Widen(path);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW d;
  HANDLE h = INVALID_HANDLE_VALUE;
  l.err = WhileHeld([&]() -> Error {
    if (Error f = faultAt("readdir", path)) return f;
    h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr, 0);
    return h == INVALID_HANDLE_VALUE ? lastError("open", path) : Error{};
  });
  if (l.err) return l;
  do {
    std::wstring_view name = d.cFileName;
    if (name == L"." || name == L"..") continue;
    // The entry's reparse tag comes with it (dwReserved0).
    DWORD tag = (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? d.dwReserved0 : 0;
    l.entries.push_back({Narrow(name), fsimpl::KindOf(d.dwFileAttributes, tag)});
  } while (FindNextFileW(h, &d));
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

// FILE_RENAME_INFO with the flags of FileRenameInfoEx, which older headers lack.
struct renameInfoEx {
  DWORD Flags;
  HANDLE RootDirectory;
  DWORD FileNameLength;
  WCHAR FileName[1];
};
constexpr DWORD kRenameReplace = 0x1, kRenamePosix = 0x2, kRenameIgnoreReadOnly = 0x40;
constexpr int kFileRenameInfoEx = 22;  // FILE_INFO_BY_HANDLE_CLASS

// Renames by handle with POSIX semantics, which replaces a target that others have
// open (with delete sharing, as scanners and indexers open files). 0, the error code,
// or ERROR_NOT_SUPPORTED where the system lacks it (before Windows 10 1809).
DWORD renameByHandle(const std::wstring& from, const std::wstring& to) {
  win::Handle h(CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return GetLastError();
  std::vector<unsigned char> buf(sizeof(renameInfoEx) + to.size() * sizeof(WCHAR));
  auto* info = reinterpret_cast<renameInfoEx*>(buf.data());
  info->Flags = kRenameReplace | kRenamePosix | kRenameIgnoreReadOnly;
  info->RootDirectory = nullptr;
  info->FileNameLength = DWORD(to.size() * sizeof(WCHAR));
  std::copy(to.begin(), to.end(), info->FileName);
  DWORD code = 0;
  if (!SetFileInformationByHandle(h.get(), FILE_INFO_BY_HANDLE_CLASS(kFileRenameInfoEx), info, DWORD(buf.size())))
    code = GetLastError();
  if (code == ERROR_INVALID_PARAMETER || code == ERROR_INVALID_FUNCTION || code == ERROR_CALL_NOT_IMPLEMENTED)
    return ERROR_NOT_SUPPORTED;
  return code;
}

// The new name on the disk now: a flush of its folder commits the rename's journal.
void flushFolderOf(const std::wstring& path) {
  size_t cut = path.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return;
  win::Handle h(CreateFileW(path.substr(0, cut).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return;  // best effort: NTFS commits its journal soon anyway
  FlushFileBuffers(h.get());
}

}  // namespace

Error Rename(const std::string& from, const std::string& to) {
  std::wstring wfrom = Widen(from), wto = Widen(to);
  return WhileHeld([&]() -> Error {
    if (Error f = faultAt("rename", to)) return f;
    DWORD code = renameByHandle(wfrom, wto);
    if (code == 0) {
      flushFolderOf(wto);
      return {};
    }
    if (code == ERROR_NOT_SUPPORTED || code == ERROR_ACCESS_DENIED) {
      DWORD attrs = GetFileAttributesW(wto.c_str());
      bool readOnly = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) &&
                      !(attrs & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
      code = evenIfReadOnly(wto, attrs, readOnly, [&] {
        return MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
      });
    }
    return code ? osError("rename", from + " " + to, code, to) : Error{};
  });
}

namespace {

// Whether the name is still there: a deleted file that another program has open stays
// visible, pending, until that program closes it, and its folder cannot go meanwhile.
bool stillThere(const std::wstring& w) {
  if (GetFileAttributesW(w.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  DWORD code = GetLastError();
  return code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND;
}

}  // namespace

Error Remove(const std::string& path) {
  std::wstring w = Widen(path);
  bool deleted = false;
  return WhileHeld([&]() -> Error {
    if (!deleted) {
      if (Error f = faultAt("remove", path)) return f;
      DWORD attrs = GetFileAttributesW(w.c_str());
      if (attrs == INVALID_FILE_ATTRIBUTES) return lastError("remove", path);
      // A directory link (symbolic or junction) goes with RemoveDirectory, which removes
      // the link itself; DeleteFile removes a file link itself.
      bool dir = attrs & FILE_ATTRIBUTE_DIRECTORY;
      bool readOnly = (attrs & FILE_ATTRIBUTE_READONLY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT);
      DWORD code = evenIfReadOnly(w, attrs, readOnly,
                                  [&] { return dir ? RemoveDirectoryW(w.c_str()) : DeleteFileW(w.c_str()); });
      if (code) return osError("remove", path, code);
      deleted = true;
    }
    // Done only once the name has gone.
    if (stillThere(w)) return fsimpl::PathError("remove", path, "delete pending", ErrHeld);
    return {};
  });
}

Result<std::string> Abs(std::string_view path) {
  std::wstring w = Widen(path);
  if (w.empty()) w = L".";
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return Fail(lastError("abs", path));
  std::wstring buf(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, buf.data(), nullptr);
  if (n == 0 || n >= buf.size()) return Fail(lastError("abs", path));
  buf.resize(n);
  return Clean(Narrow(buf));
}

namespace {

// For reading, others allowed what `share` lets them do.
Result<HANDLE> openForReading(const std::string& path, DWORD share) {
  HANDLE h = INVALID_HANDLE_VALUE;
  Error err = WhileHeld([&]() -> Error {
    if (Error f = faultAt("open", path)) return f;
    h = CreateFileW(Widen(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? lastError("open", path) : Error{};
  });
  if (err) return Fail(err);
  return h;
}

}  // namespace

Result<File> File::Open(const std::string& path) {
  auto h = openForReading(path, kShareAll);
  if (!h) return Fail(h.error());
  return File(path, reinterpret_cast<intptr_t>(*h));
}

// A program that has it open for writing already makes this a sharing violation,
// which is waited out as any hold.
Result<File> File::OpenDenyWrite(const std::string& path) {
  auto h = openForReading(path, FILE_SHARE_READ);
  if (!h) return Fail(h.error());
  return File(path, reinterpret_cast<intptr_t>(*h));
}

Result<File> File::Create(const std::string& path, uint32_t mode) {
  std::wstring w = Widen(path);
  HANDLE h = INVALID_HANDLE_VALUE;
  Error err = WhileHeld([&]() -> Error {
    if (Error f = faultAt("create", path)) return f;
    DWORD attrs = GetFileAttributesW(w.c_str());
    // A link at the path is refused, never written through.
    if (attrs != INVALID_FILE_ATTRIBUTES && isLink(w, attrs)) return osError("open", path, ERROR_CANT_ACCESS_FILE);
    DWORD create = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    h = CreateFileW(w.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS, create, nullptr);
    return h == INVALID_HANDLE_VALUE ? lastError("open", path) : Error{};
  });
  if (err) return Fail(err);
  return File(path, reinterpret_cast<intptr_t>(h));
}

Result<size_t> File::Read(char* buf, size_t n) {
  DWORD got = 0;
  bool end = false;
  Error err = WhileHeld([&]() -> Error {
    if (Error f = faultAt("read", path_)) return f;
    DWORD want = DWORD(std::min<size_t>(n, 1u << 30));
    if (::ReadFile(reinterpret_cast<HANDLE>(h_), buf, want, &got, nullptr)) return {};
    DWORD code = GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) {
      end = true;
      return {};
    }
    return osError("read", path_, code);
  });
  if (err) return Fail(err);
  return end ? size_t(0) : size_t(got);
}

Error File::Write(std::string_view data) {
  return WhileHeld([&]() -> Error {
    if (Error f = faultAt("write", path_)) return f;
    while (!data.empty()) {
      DWORD put = 0;
      DWORD want = DWORD(std::min<size_t>(data.size(), 1u << 30));
      if (!::WriteFile(reinterpret_cast<HANDLE>(h_), data.data(), want, &put, nullptr))
        return lastError("write", path_);
      data.remove_prefix(put);
    }
    return {};
  });
}

Error File::Sync() {
  return WhileHeld([&]() -> Error {
    if (Error f = faultAt("sync", path_)) return f;
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(h_))) return lastError("sync", path_);
    return {};
  });
}

Error File::Close() {
  if (h_ == -1) return {};
  win::Handle h(reinterpret_cast<HANDLE>(std::exchange(h_, -1)));
  if (!h.Close()) return lastError("close", path_);
  // Closed all the same: a fault here only changes what is reported.
  return faultAt("close", path_);
}

namespace fsimpl {

namespace {

std::optional<std::string> longName(const std::wstring& w) {
  DWORD n = GetLongPathNameW(w.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring buf(n, L'\0');
  n = GetLongPathNameW(w.c_str(), buf.data(), n);
  if (n == 0 || n >= buf.size()) return std::nullopt;
  buf.resize(n);
  return Narrow(buf);
}

// The path as the system resolves it, junctions and symbolic links followed, as
// process image paths come back; in ordinary Win32 form.
std::optional<std::string> finalName(const std::wstring& w) {
  win::Handle owned(CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!owned) return std::nullopt;
  HANDLE h = owned.get();
  std::wstring buf(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, buf.data(), DWORD(buf.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n >= buf.size()) {
    buf.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, buf.data(), DWORD(buf.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  if (n == 0 || n >= buf.size()) return std::nullopt;
  buf.resize(n);
  if (buf.starts_with(L"\\\\?\\UNC\\")) buf = L"\\\\" + buf.substr(8);
  else if (buf.starts_with(L"\\\\?\\")) buf = buf.substr(4);
  return Narrow(buf);
}

}  // namespace

std::optional<std::string> ResolveExisting(const std::string& path) {
  std::wstring w = Widen(path);
  if (auto f = finalName(w)) return f;
  return longName(w);
}

std::string FoldCase(std::string path) {
  std::wstring w = Widen(path);
  if (w.empty()) return path;
  int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, w.data(), int(w.size()), nullptr, 0, nullptr,
                        nullptr, 0);
  if (n <= 0) return path;
  std::wstring lower(size_t(n), L'\0');
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, w.data(), int(w.size()), lower.data(), n, nullptr,
                    nullptr, 0) != n)
    return path;
  return Narrow(lower);
}

}  // namespace fsimpl

}  // namespace tervan::sys
