#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include <sddl.h>

#include "sys/crypto/random.h"
#include "sys/fault.h"
#include "sys/process/capture_pipe.h"
#include "sys/process/process.h"
#include "sys/system_error.h"
#include "sys/win/handle.h"
#include "sys/win/wide.h"

namespace tervan::sys {

namespace {

using win::Handle;

// A manual-reset event that is set when the context ends.
class CancelEvent {
 public:
  explicit CancelEvent(const Context& ctx) : ctx_(ctx) {
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!h) return;
    // The callback may run after this object is gone; it holds the event itself.
    ev_ = std::make_shared<Handle>(h);
    auto keep = ev_;
    ticket_ = ctx.AfterDone([keep] { SetEvent(keep->get()); });
  }
  ~CancelEvent() { ctx_.Forget(ticket_); }
  HANDLE get() const { return ev_ ? ev_->get() : nullptr; }

 private:
  Context ctx_;
  std::shared_ptr<Handle> ev_;
  uint64_t ticket_ = 0;
};

// One argument as the C runtime's parser reads it back: quotes around anything
// with blanks or quotes, backslashes doubled only before a quote.
void AppendQuoted(std::wstring& out, std::wstring_view a) {
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    out += a;
    return;
  }
  out += L'"';
  for (size_t i = 0;; ++i) {
    size_t slashes = 0;
    while (i < a.size() && a[i] == L'\\') ++i, ++slashes;
    if (i == a.size()) {
      out.append(slashes * 2, L'\\');
      break;
    }
    if (a[i] == L'"')
      out.append(slashes * 2 + 1, L'\\');
    else
      out.append(slashes, L'\\');
    out += a[i];
  }
  out += L'"';
}

std::wstring CommandLine(const std::string& program, const std::vector<std::string>& args) {
  // The program name is parsed without escapes; a path cannot hold a quote.
  std::wstring cmd = L"\"" + Widen(program) + L"\"";
  for (const auto& a : args) {
    cmd += L' ';
    AppendQuoted(cmd, Widen(a));
  }
  return cmd;
}

Error CheckStrings(const std::string& program, const std::vector<std::string>& args,
                   const std::optional<std::vector<std::string>>& env, const std::string& dir) {
  auto bad = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  if (program.empty() || bad(program) || bad(dir) || program.find('"') != std::string::npos)
    return Error::New("start process: invalid program or directory");
  for (const auto& a : args)
    if (bad(a)) return Error::New("start process: argument contains NUL");
  if (env)
    for (const auto& e : *env)
      if (bad(e) || e.find('=', 1) == std::string::npos)
        return Error::New("start process: invalid environment entry");
  return {};
}

// name=value entries, each ended by NUL, the block by one more.
std::wstring EnvironmentBlock(const std::vector<std::string>& env) {
  std::wstring block;
  for (const auto& e : env) {
    block += Widen(e);
    block += L'\0';
  }
  if (env.empty()) block += L'\0';
  block += L'\0';
  return block;
}

SECURITY_ATTRIBUTES Inheritable() { return {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE}; }

Result<Handle> OpenNull() {
  SECURITY_ATTRIBUTES sa = Inheritable();
  Handle h(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       OPEN_EXISTING, 0, nullptr));
  if (!h) return Fail(LastSysError("open", "NUL"));
  return h;
}

// The capture pipe: our read end, and the child's write end.
Result<std::pair<Handle, Handle>> OutputPipe() {
  auto made = detail::CreateCapturePipe(detail::CapturePipeName);
  if (!made) return Fail(made.error());
  Handle r = std::move(made->first);
  SECURITY_ATTRIBUTES sa = Inheritable();
  Handle w(CreateFileW(Widen(made->second).c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr));
  if (!w) return Fail(LastSysError("open pipe"));
  return std::make_pair(std::move(r), std::move(w));
}

// A security descriptor whose only entry gives this process's user full access.
class userOnly {
 public:
  userOnly() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    Handle owned(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buf(size);
    LPWSTR sid = nullptr;
    if (size == 0 || !GetTokenInformation(token, TokenUser, buf.data(), size, &size) ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid))
      return;
    std::wstring sddl = L"D:P(A;;GA;;;" + std::wstring(sid) + L")";
    LocalFree(sid);
    ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd_, nullptr);
  }
  ~userOnly() {
    if (sd_) LocalFree(sd_);
  }
  userOnly(const userOnly&) = delete;
  userOnly& operator=(const userOnly&) = delete;
  PSECURITY_DESCRIPTOR get() const { return sd_; }

 private:
  PSECURITY_DESCRIPTOR sd_ = nullptr;
};

struct Created {
  Handle process;
  DWORD pid = 0;
};

// CreateProcessW with exactly `std` as the inherited handles.
Result<Created> Create(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                       const std::optional<std::vector<std::string>>& env, DWORD flags, bool hidden,
                       HANDLE in, HANDLE out) {
  if (Error e = CheckStrings(program, args, env, dir)) return Fail(e);
  std::wstring app = Widen(program), cmd = CommandLine(program, args), wdir = Widen(dir);
  std::wstring block = env ? EnvironmentBlock(*env) : std::wstring();

  HANDLE inherit[2] = {in, out};
  DWORD count = in == out ? 1 : 2;  // a handle may appear in the list only once
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attr_buf(size);
  auto attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size)) return Fail(LastSysError("start", program));
  struct Done {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~Done() { DeleteProcThreadAttributeList(a); }
  } done{attrs};
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, count * sizeof(HANDLE),
                                 nullptr, nullptr))
    return Fail(LastSysError("start", program));

  STARTUPINFOEXW si = {};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | (hidden ? STARTF_USESHOWWINDOW : 0);
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = in;
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = out;
  si.lpAttributeList = attrs;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                      flags | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                      env ? block.data() : nullptr, dir.empty() ? nullptr : wdir.c_str(), &si.StartupInfo, &pi))
    return Fail(LastSysError("start", program));
  Handle(pi.hThread).Reset();
  return Created{Handle(pi.hProcess), pi.dwProcessId};
}

}  // namespace

namespace detail {

Result<std::string> CapturePipeName() {
  auto id = RandomHex(16);
  if (!id) return Fail(id.error());
  return "\\\\.\\pipe\\tervan-output-" + *id;
}

Result<std::pair<Handle, std::string>> CreateCapturePipe(const std::function<Result<std::string>()>& names) {
  userOnly sd;
  if (!sd.get()) return Fail(LastSysError("create pipe: security descriptor"));
  SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
  DWORD last = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto name = names();
    if (!name) return Fail(name.error());
    // First instance only: a name someone already serves is never joined, but skipped.
    HANDLE r = CreateNamedPipeW(Widen(*name).c_str(),
                                PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                                64 * 1024, 0, &sa);
    if (r != INVALID_HANDLE_VALUE) return std::make_pair(Handle(r), std::move(*name));
    last = GetLastError();
    if (last != ERROR_ACCESS_DENIED && last != ERROR_PIPE_BUSY) break;
  }
  SetLastError(last);
  return Fail(LastSysError("create pipe"));
}

}  // namespace detail

struct Child::State {
  Handle process;
  DWORD pid = 0;
  Handle output;  // our end of the capture pipe
};

Child::Child(std::unique_ptr<State> s) : s_(std::move(s)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

Result<Child> Child::Spawn(const SpawnOptions& o) {
  auto null = OpenNull();
  if (!null) return Fail(null.error());
  Handle read_end, write_end;
  if (o.output == ChildOutput::Capture) {
    auto pipe = OutputPipe();
    if (!pipe) return Fail(pipe.error());
    read_end = std::move(pipe->first);
    write_end = std::move(pipe->second);
  }
  HANDLE out = write_end ? write_end.get() : null->get();
  auto created = Create(o.program, o.args, o.dir, o.env, 0, false, null->get(), out);
  if (!created) return Fail(created.error());
  auto s = std::make_unique<State>();
  s->process = std::move(created->process);
  s->pid = created->pid;
  s->output = std::move(read_end);
  return Child(std::move(s));
}

uint32_t Child::Pid() const { return s_->pid; }

Result<int> Child::Wait(const Context& ctx) const {
  CancelEvent cancel(ctx);
  if (!cancel.get()) return Fail(LastSysError("create event"));
  HANDLE hs[2] = {s_->process.get(), cancel.get()};
  DWORD r = WaitForMultipleObjects(2, hs, FALSE, INFINITE);
  if (r == WAIT_OBJECT_0 + 1) return Fail(ctx.Err());
  if (r != WAIT_OBJECT_0) return Fail(LastSysError("wait", std::to_string(s_->pid)));
  DWORD code = 0;
  if (!GetExitCodeProcess(s_->process.get(), &code)) return Fail(LastSysError("exit code", std::to_string(s_->pid)));
  return int(code);
}

Error Child::Kill() const {
  if (Error f = faultAtProcess("kill", s_->pid)) return f;
  if (!TerminateProcess(s_->process.get(), 1)) return LastSysError("kill", std::to_string(s_->pid));
  return {};
}

Result<size_t> Child::Read(const Context& ctx, char* buf, size_t n) const {
  if (!s_->output) return Fail(Error::New("read output: not captured"));
  Handle ev(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  CancelEvent cancel(ctx);
  if (!ev || !cancel.get()) return Fail(LastSysError("create event"));
  OVERLAPPED ov = {};
  ov.hEvent = ev.get();
  HANDLE h = s_->output.get();
  DWORD got = 0;
  if (!ReadFile(h, buf, DWORD(std::min<size_t>(n, 1 << 20)), nullptr, &ov)) {
    DWORD err = GetLastError();
    if (err == ERROR_BROKEN_PIPE) return 0;
    if (err != ERROR_IO_PENDING) return Fail(SysError("read output", {}, err));
    HANDLE hs[2] = {ev.get(), cancel.get()};
    if (WaitForMultipleObjects(2, hs, FALSE, INFINITE) != WAIT_OBJECT_0) {
      CancelIoEx(h, &ov);
      // The read may have completed meanwhile; its bytes are not lost.
      if (GetOverlappedResult(h, &ov, &got, TRUE) && got > 0) return size_t(got);
      return Fail(ctx.Err());
    }
  }
  if (!GetOverlappedResult(h, &ov, &got, TRUE)) {
    DWORD err = GetLastError();
    if (err == ERROR_BROKEN_PIPE) return 0;
    return Fail(SysError("read output", {}, err));
  }
  return size_t(got);
}

Error StartDetached(const std::string& program, const std::vector<std::string>& args,
                    const std::optional<std::vector<std::string>>& env) {
  auto null = OpenNull();
  if (!null) return null.error();
  // Out of our job (which kills on close), without console, in its own group.
  constexpr DWORD kFlags = CREATE_BREAKAWAY_FROM_JOB | CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS;
  static_assert(kFlags == 0x1000208);
  auto created = Create(program, args, {}, env, kFlags, true, null->get(), null->get());
  return created ? Error{} : created.error();
}

Error TieChildrenToLife() {
  Handle owned(CreateJobObjectW(nullptr, nullptr));
  if (!owned) return LastSysError("create job");
  HANDLE job = owned.get();
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info = {};
  static_assert(sizeof info == 144);
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  static_assert((JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK) == 0x2800);
  Error err;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info))
    err = LastSysError("set job limits");
  else if (!AssignProcessToJobObject(job, GetCurrentProcess()))
    err = LastSysError("assign job");
  // On success the handle stays open for good: it is the job's only handle, and the
  // system's closing it when this process ends is what ends the job's processes.
  if (!err) owned.release();
  return err;
}

Result<std::string> ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
    if (n == 0) return Fail(LastSysError("executable path"));
    if (n < buf.size()) return Narrow(std::wstring_view(buf.data(), n));
    if (buf.size() >= 32768) return Fail(Error::New("executable path: too long"));
    buf.resize(buf.size() * 2);
  }
}

}  // namespace tervan::sys
