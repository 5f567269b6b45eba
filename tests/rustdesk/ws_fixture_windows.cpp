/*
 * Gives tests links, tree removal, environment variables and held-open paths on Windows, and also
 * when the same program runs under Wine. UnderWine picks the road: native calls on Windows, or the
 * Linux ln and rm programs on translated paths under Wine. Those programs are judged by their
 * effect on the file system, not by their exit. A hold is an open handle that a background thread
 * closes after a time or when the object is destroyed.
 */
#include <windows.h>

#include <functional>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/event.h"
#include "sys/files/fs.h"
#include "sys/win/wide.h"
#include "ws_fixture.h"

namespace tervan::wstest {

void SetEnvVar(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(sys::Widen(name).c_str(), sys::Widen(value).c_str());
}
void UnsetEnvVar(const std::string& name) { SetEnvironmentVariableW(sys::Widen(name).c_str(), nullptr); }

namespace {

FARPROC wineExport(const char* name) {
  HMODULE k = GetModuleHandleW(L"kernel32.dll");
  return k ? GetProcAddress(k, name) : nullptr;
}

// Returns an empty string when the export is absent or gives no path, which callers must treat as
// an error before they build a command line from it.
std::string unixPath(const std::string& path) {
  using Fn = char*(CDECL*)(LPCWSTR);
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(wineExport("wine_get_unix_file_name")));
  char* p = fn ? fn(sys::Widen(path).c_str()) : nullptr;
  if (!p) return {};
  std::string out = p;
  // Wine allocates the name on the process heap, so it is copied first and then freed here.
  HeapFree(GetProcessHeap(), 0, p);
  return out;
}

}  // namespace

bool UnderWine() {
  HMODULE nt = GetModuleHandleW(L"ntdll.dll");
  // Wine's ntdll exports this name and the one of Windows does not, so finding it is the whole
  // test.
  return nt && GetProcAddress(nt, "wine_get_version");
}

namespace {

// Runs a Linux program from Wine and waits until `done` holds: the handle of a Linux
// program may be signalled before the program is done, and its exit status is not
// reliable (the bound only ends a hang).
Error runLinux(const std::wstring& exe, const std::string& cmdline, const std::function<bool()>& done) {
  // CreateProcessW may write into its command line, so it gets a mutable buffer of our own.
  std::wstring cmd = sys::Widen(cmdline);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return Error::New(cmdline + ": error " + std::to_string(GetLastError()));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // 3000 rounds of 10 ms give the program about 30 s to show its effect.
  for (int i = 0; i < 3000; ++i) {
    if (done()) return {};
    ::Sleep(10);
  }
  return Error::New(cmdline + ": no effect");
}

}  // namespace

Error MakeSymlink(const std::string& target, const std::string& link) {
  if (!UnderWine()) {
    // Windows keeps file and directory links apart, so the target is looked up first; one that
    // cannot be read gets a file link.
    auto fi = sys::Lstat(target);
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (fi && fi->IsDir() ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
    if (!CreateSymbolicLinkW(sys::Widen(link).c_str(), sys::Widen(target).c_str(), flags))
      return Error::New("CreateSymbolicLinkW " + link + ": error " + std::to_string(GetLastError()));
    return {};
  }
  std::string t = unixPath(target), l = unixPath(link);
  if (t.empty() || l.empty()) return Error::New("no Unix path for " + link);
  return runLinux(L"Z:\\bin\\ln", "/bin/ln -s \"" + t + "\" \"" + l + "\"", [&] { return bool(sys::Lstat(link)); });
}

Error RemoveTree(const std::string& path) {
  if (!UnderWine()) return sys::RemoveAll(path);
  std::string p = unixPath(path);
  if (p.empty()) return Error::New("no Unix path for " + path);
  // rm removes the root last, so a root that is gone means its contents are gone too.
  return runLinux(L"Z:\\bin\\rm", "/bin/rm -rf \"" + p + "\"", [&] { return !sys::Lstat(path); });
}

namespace {

class windowsHold : public Hold {
 public:
  // An event rather than a stop_token (base/sync.h tells why).
  windowsHold(HANDLE h, Duration d) : h_(h), t_([this, d] {
    Timer t = Clock::Real().After(d);
    WaitAny({t.event(), end_});
    CloseHandle(h_);
  }) {}
  ~windowsHold() override {
    // Closing the event wakes the thread early; the join then makes sure the handle is closed
    // before the object goes.
    end_.Close();
    t_.join();
  }

 private:
  HANDLE h_;
  Event end_;
  // Last member, because the thread uses h_ and end_ as soon as it starts.
  std::thread t_;
};

}  // namespace

Result<std::unique_ptr<Hold>> Hold::Start(const std::string& path, Duration d, bool shareDelete) {
  // Share mode 0 makes other opens for reading, writing or deleting fail while the handle lives;
  // FILE_SHARE_DELETE lets deletes and renames through. Backup semantics are needed to open a
  // directory.
  HANDLE h = CreateFileW(sys::Widen(path).c_str(), GENERIC_READ, shareDelete ? FILE_SHARE_DELETE : 0, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(Error::New("hold " + path + ": error " + std::to_string(GetLastError())));
  return std::unique_ptr<Hold>(new windowsHold(h, d));
}

}  // namespace tervan::wstest
