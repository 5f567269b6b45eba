#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include "platform.h"

namespace fake {

namespace {

// UTF-8 to UTF-16 in two passes: the first call only measures, the second fills. The explicit
// length means no terminator is counted. Empty input returns early because the conversion rejects
// a zero length.
std::wstring W(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

// The reverse of W, with the same two passes and the same early return for empty input.
std::string U(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// Repeats until all bytes are accepted; a call that succeeds but writes nothing counts as failure,
// otherwise the loop could spin forever.
bool WriteAll(HANDLE h, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    DWORD n = 0;
    if (!WriteFile(h, data.data() + done, DWORD(data.size() - done), &n, nullptr) || n == 0) return false;
    done += n;
  }
  return true;
}

bool Write(const std::string& path, const std::string& data, DWORD access, DWORD disposition) {
  // Full sharing lets other processes read, write, rename or delete the file while this handle is
  // open.
  HANDLE h = CreateFileW(W(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = WriteAll(h, data);
  CloseHandle(h);
  return ok;
}

}  // namespace

std::vector<std::string> Args(int, char**) {
  // The narrow argv is in the ANSI code page; the wide command line is exact.
  int n = 0;
  wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> out;
  // Index 0 is the program name. If parsing failed, w is null and the list stays empty.
  for (int i = 1; w && i < n; ++i) out.push_back(U(w[i]));
  // The array and its strings are one block, so a single LocalFree releases both.
  if (w) LocalFree(w);
  return out;
}

std::string Env(const char* name) {
  std::wstring wname = W(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return {};
  std::wstring v(n, L'\0');
  // The measuring call counts the terminator, the filling call does not: for "abc" n is 4 and the
  // second result 3, so resize drops the trailing null.
  v.resize(GetEnvironmentVariableW(wname.c_str(), v.data(), n));
  return U(v);
}

std::string SelfPath() {
  wchar_t buf[32768];
  DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
  return U(std::wstring(buf, n));
}

std::string WorkingDir() {
  wchar_t buf[32768];
  DWORD n = GetCurrentDirectoryW(32768, buf);
  return U(std::wstring(buf, n));
}

void SetEnv(const char* name, const std::string& value) { SetEnvironmentVariableW(W(name).c_str(), W(value).c_str()); }

unsigned long Pid() { return GetCurrentProcessId(); }
char Separator() { return '\\'; }

// The same file, however reached: a folder behind a junction is the same folder.
bool SamePath(const std::string& a, const std::string& b) {
  auto id = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    // Access 0 is enough to query a file's identity, and FILE_FLAG_BACKUP_SEMANTICS is required to
    // open a folder.
    HANDLE h = CreateFileW(W(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    return ok;
  };
  BY_HANDLE_FILE_INFORMATION ia, ib;
  // When either path cannot be opened, for example because it does not exist yet, the names are
  // compared instead, ignoring case.
  if (!id(a, ia) || !id(b, ib))
    return CompareStringOrdinal(W(a).c_str(), -1, W(b).c_str(), -1, TRUE) == CSTR_EQUAL;
  // The file index is unique only within a volume, so the serial number must match too.
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
         ia.nFileIndexLow == ib.nFileIndexLow;
}

bool Alive(unsigned long pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
  if (!h) return false;
  // A process handle is signalled once the process ends, so a zero wait that times out means it
  // still runs. Opening it proves nothing, as an ended process lasts while someone holds a handle.
  bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return alive;
}

bool Exists(const std::string& path) { return GetFileAttributesW(W(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool MakeDirs(const std::string& path) {
  std::wstring w = W(path);
  // Starts past a drive prefix such as "C:\", so the root is not created. "C:\a\b" makes "C:\a" at
  // i=4 and the whole path at i=6.
  for (size_t i = 3; i <= w.size(); ++i) {
    if (i < w.size() && w[i] != L'\\' && w[i] != L'/') continue;
    if (!CreateDirectoryW(w.substr(0, i).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return true;
}

bool ReadFile(const std::string& path, std::string& out) {
  HANDLE h = CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  out.clear();
  char buf[4096];
  DWORD n = 0;
  bool ok;
  while ((ok = ::ReadFile(h, buf, sizeof buf, &n, nullptr)) && n > 0) out.append(buf, n);
  CloseHandle(h);
  return ok;
}

bool WriteWhole(const std::string& path, const std::string& data, const std::string& tmp) {
  // The move runs only if the temporary file was written completely, so a failed write leaves the
  // target as it was.
  return Write(tmp, data, GENERIC_WRITE, CREATE_ALWAYS) &&
         MoveFileExW(W(tmp).c_str(), W(path).c_str(), MOVEFILE_REPLACE_EXISTING);
}

bool AppendFile(const std::string& path, const std::string& data) {
  // FILE_APPEND_DATA without general write access makes the system put each write at the current
  // end of the file, even with several writers.
  return Write(path, data, FILE_APPEND_DATA, OPEN_ALWAYS);
}

// FALSE allows an existing target to be overwritten.
bool CopySelf(const std::string& to) { return CopyFileW(W(SelfPath()).c_str(), W(to).c_str(), FALSE); }

bool Start(const std::string& program, const std::vector<std::string>& args, bool inherit_output) {
  // The quotes keep a program path with spaces as one argument.
  std::wstring cmd = L"\"" + W(program) + L"\"";
  for (const auto& a : args) cmd += L" " + W(a);  // only simple words are passed here
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  if (inherit_output) {
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION pi = {};
  // CreateProcessW may modify the command line, so it gets cmd's own writable buffer. Handles are
  // inherited only when the output is shared.
  if (!CreateProcessW(W(program).c_str(), cmd.data(), nullptr, nullptr, inherit_output, 0, nullptr, nullptr, &si,
                      &pi))
    return false;
  // Closing these handles does not end the process; keeping them would leak and hold the ended
  // process's object.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

namespace {
void WriteStd(DWORD which, const std::string& s) {
  HANDLE h = GetStdHandle(which);
  // The handle is null when the process has no such stream; the text is then dropped.
  if (h && h != INVALID_HANDLE_VALUE) WriteAll(h, s);
}
}  // namespace

void Print(const std::string& s) { WriteStd(STD_OUTPUT_HANDLE, s); }
void PrintError(const std::string& s) { WriteStd(STD_ERROR_HANDLE, s); }

void SleepMs(unsigned ms) { Sleep(ms); }

unsigned long long NowNs() {
  constexpr unsigned long long kFrom1601To1970 = 116444736000000000ULL;  // in 100 ns
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  return (((unsigned long long)ft.dwHighDateTime << 32 | ft.dwLowDateTime) - kFrom1601To1970) * 100ULL;
}

void RunForever() {
  for (;;) Sleep(INFINITE);
}

}  // namespace fake
