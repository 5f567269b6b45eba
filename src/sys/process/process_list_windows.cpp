#include <windows.h>
// After windows.h.
#include <tlhelp32.h>
#include <winternl.h>
#include <wtsapi32.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <string>
#include <unordered_map>
#include <vector>

#include "sys/fault.h"
#include "sys/process/process_list.h"
#include "sys/process/process_list_internal.h"
#include "sys/system_error.h"
#include "sys/win/handle.h"
#include "sys/win/syslib.h"
#include "sys/win/wide.h"

namespace tervan::sys {

namespace {

// This program's account (a TOKEN_USER), from its own token; empty when that cannot
// be read.
std::vector<BYTE> OwnAccount() {
  std::vector<BYTE> mine;
  if (faultAt("token", "")) return mine;
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return mine;
  win::Handle token(raw);
  DWORD n = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &n);
  mine.resize(n);
  if (n == 0 || !GetTokenInformation(token.get(), TokenUser, mine.data(), n, &n)) mine.clear();
  return mine;
}

// The account each process runs under (us, the system or another), from the terminal
// services' list, which tells it without opening the process: one the system refuses
// us is placed by it all the same. It leaves out other users' processes unless the
// caller is an administrator; those stay unknown. Empty when the list cannot be had,
// or our own account: without it every process would pass for another account's, and
// one running as the system might be us.
std::unordered_map<DWORD, Runner> AccountsOfAll() {
  std::unordered_map<DWORD, Runner> out;
  auto enumerate = SystemFunction<decltype(&WTSEnumerateProcessesW)>("wtsapi32.dll", "WTSEnumerateProcessesW");
  auto release = SystemFunction<decltype(&WTSFreeMemory)>("wtsapi32.dll", "WTSFreeMemory");
  if (!enumerate || !release) return out;
  const std::vector<BYTE> mine = OwnAccount();
  if (mine.empty()) return out;
  const PSID self = reinterpret_cast<const TOKEN_USER*>(mine.data())->User.Sid;
  WTS_PROCESS_INFOW* list = nullptr;
  DWORD count = 0;
  if (!(*enumerate)(WTS_CURRENT_SERVER_HANDLE, 0, 1, &list, &count)) return out;
  for (DWORD i = 0; i < count; ++i) {
    const PSID sid = list[i].pUserSid;
    if (!sid || !IsValidSid(sid)) continue;
    out[list[i].ProcessId] = EqualSid(sid, self)                      ? Runner::Us
                             : IsWellKnownSid(sid, WinLocalSystemSid) ? Runner::System
                                                                      : Runner::Other;
  }
  (*release)(list);
  return out;
}

// In which logon session each process runs, from the system's process information, which every user may read for every process without opening
// it (the terminal services' list above leaves out other users' processes unless the
// caller is an administrator). Empty when that cannot be had.
std::unordered_map<DWORD, ULONG> SessionsOfAll() {
  std::unordered_map<DWORD, ULONG> out;
  using query = NTSTATUS(NTAPI*)(SYSTEM_INFORMATION_CLASS, PVOID, ULONG, PULONG);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");  // in every process, never unloaded
  auto fn = ntdll ? reinterpret_cast<query>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")))
                  : nullptr;
  if (!fn) return out;
  constexpr NTSTATUS kLengthMismatch = NTSTATUS(0xC0000004L);
  std::vector<BYTE> buf(256 * 1024);
  NTSTATUS st;
  for (int tries = 0; tries < 5; ++tries) {
    ULONG need = 0;
    st = fn(SystemProcessInformation, buf.data(), ULONG(buf.size()), &need);
    if (st != kLengthMismatch) break;
    buf.resize(std::max<size_t>(buf.size() * 2, need + 64 * 1024));
  }
  if (st < 0) return out;
  for (size_t at = 0;;) {
    auto* p = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(buf.data() + at);
    out[DWORD(reinterpret_cast<uintptr_t>(p->UniqueProcessId))] = p->SessionId;
    if (p->NextEntryOffset == 0) break;
    at += p->NextEntryOffset;
  }
  return out;
}

}  // namespace

bool EachProcess(const ProcessVisitor& visit) {
  if (faultAt("processes", "")) return false;
  win::Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return false;
  const auto accounts = AccountsOfAll();
  const auto sessions = SessionsOfAll();
  DWORD ourSession = 0;
  const bool inSession = ProcessIdToSessionId(GetCurrentProcessId(), &ourSession);
  PROCESSENTRY32W entry = {};
  static_assert(sizeof entry == 568);
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snap.get(), &entry); ok; ok = Process32NextW(snap.get(), &entry)) {
    const std::string name =
        Narrow(std::wstring_view(entry.szExeFile, wcsnlen(entry.szExeFile, std::size(entry.szExeFile))));
    auto account = accounts.find(entry.th32ProcessID);
    auto session = sessions.find(entry.th32ProcessID);
    Runner r = account == accounts.end() ? Runner::Unknown : account->second;
    // Another logon session's process is another account's, or the same account's at
    // another desk: neither is one of this session's.
    if (inSession && session != sessions.end() && session->second != ourSession) r = Runner::Other;
    visit({.pid = entry.th32ProcessID, .name = name, .runner = r});
  }
  return true;
}

struct ProcessHandle::State {
  win::Handle h;
  uint32_t pid = 0;
};

ProcessHandle::ProcessHandle(std::unique_ptr<State> s) : s_(std::move(s)) {}
ProcessHandle::ProcessHandle(ProcessHandle&&) noexcept = default;
ProcessHandle& ProcessHandle::operator=(ProcessHandle&&) noexcept = default;
ProcessHandle::~ProcessHandle() = default;

Result<ProcessHandle> ProcessHandle::Open(uint32_t pid) {
  if (Error f = faultAtProcess("openprocess", pid)) return Fail(f);
  // Enough to place it and wait for it, which the system grants for a process running
  // elevated too; the right to end it is asked for only by Terminate, so that one
  // refused to us is still known to be ours.
  constexpr DWORD kAccess = PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE;
  static_assert(kAccess == 0x101000);
  auto s = std::make_unique<State>();
  s->pid = pid;
  s->h = win::Handle(OpenProcess(kAccess, FALSE, pid));
  if (!s->h) {
    // No process has this id (any more); or one the system keeps from us (a protected
    // one, or another user's).
    DWORD code = GetLastError();
    Error e = SysError("open process", std::to_string(pid), code);
    return Fail(code == ERROR_INVALID_PARAMETER ? detail::Gone(e) : code == ERROR_ACCESS_DENIED ? detail::Refused(e) : e);
  }
  return ProcessHandle(std::move(s));
}

Result<std::string> ProcessHandle::ImagePath() const {
  // 520 units hold any ordinary path; longer ones get the largest a path can be.
  for (DWORD cap : {DWORD(520), DWORD(32768)}) {
    std::wstring buf(cap, L'\0');
    DWORD n = cap;
    if (QueryFullProcessImageNameW(s_->h.get(), 0, buf.data(), &n)) return Narrow(std::wstring_view(buf.data(), n));
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
  }
  Error e = LastSysError("image path", std::to_string(s_->pid));
  return Fail(WaitFor(std::chrono::milliseconds(0)) ? detail::Gone(e) : e);
}

Error ProcessHandle::Terminate(uint32_t exit_code) const {
  if (Error f = faultAtProcess("terminate", s_->pid)) return f;
  // The handle held keeps the id from passing to another process meanwhile.
  DWORD code = ERROR_SUCCESS;
  if (win::Handle t(OpenProcess(PROCESS_TERMINATE, FALSE, s_->pid)); t) {
    if (!TerminateProcess(t.get(), exit_code)) code = GetLastError();
  } else {
    code = GetLastError();
  }
  if (code != ERROR_SUCCESS) {
    // Terminating a process that has already ended is refused (access denied) too.
    if (!WaitFor(std::chrono::milliseconds(0))) {
      Error e = SysError("terminate", std::to_string(s_->pid), code);
      return code == ERROR_ACCESS_DENIED ? detail::Refused(e) : e;
    }
  }
  return {};
}

bool ProcessHandle::WaitFor(std::chrono::milliseconds limit) const {
  return WaitForSingleObject(s_->h.get(), DWORD(limit.count())) == WAIT_OBJECT_0;
}


}  // namespace tervan::sys
