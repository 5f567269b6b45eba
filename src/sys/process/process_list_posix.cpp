#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "sys/fault.h"
#include "sys/process/process_list.h"
#include "sys/process/process_list_internal.h"
#include "sys/system_error.h"

namespace tervan::sys {

namespace {

std::string ProcPath(uint32_t pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

// A small /proc file; empty when unreadable.
std::string ReadSmall(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buf[1024];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  close(fd);
  return out;
}

constexpr std::string_view kDeleted = " (deleted)";

// The target of /proc/<pid>/exe, without the mark of a deleted file.
Result<std::string> ExeLink(uint32_t pid) {
  std::string link = ProcPath(pid, "exe");
  std::string buf(PATH_MAX, '\0');
  ssize_t n = readlink(link.c_str(), buf.data(), buf.size());
  if (n < 0) return Fail(LastSysError("readlink", link));
  buf.resize(size_t(n));
  if (buf.ends_with(kDeleted)) buf.resize(buf.size() - kDeleted.size());
  return buf;
}

// /proc/<pid>/stat split into the short name and the fields after it (field 3 onwards).
struct Stat {
  std::string comm;
  std::vector<std::string> rest;
};

bool ParseStat(const std::string& text, Stat& out) {
  size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  out.comm = text.substr(open + 1, close - open - 1);
  out.rest.clear();
  size_t i = close + 1;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t j = text.find(' ', i);
    if (j == std::string::npos) j = text.size();
    if (j > i) out.rest.push_back(text.substr(i, j - i));
    i = j;
  }
  return !out.rest.empty();
}

// Whether the process has ended (a zombie) or is ending. A killed process is on its
// way out before it becomes a zombie: its program path is already gone, so it would
// pass for one that cannot be placed.
bool IsEnding(const Stat& st) {
  if (st.rest[0] == "Z" || st.rest[0] == "X") return true;
  constexpr unsigned long kPFExiting = 0x4;  // field 9, the kernel's PF_EXITING
  if (st.rest.size() < 7) return false;
  return (std::strtoul(st.rest[6].c_str(), nullptr, 10) & kPFExiting) != 0;
}

int PidfdSignal(int pidfd, int sig) { return int(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

// The real user id of /proc/<pid>/status, which anyone may read: this program's, the
// system's (root) or another account's. Linux has no logon sessions to tell apart.
Runner RunnerOf(uint32_t pid) {
  std::string status = ReadSmall(ProcPath(pid, "status"));
  size_t at = status.find("\nUid:");
  if (at == std::string::npos) return Runner::Unknown;
  char* end = nullptr;
  const char* first = status.c_str() + at + 5;
  unsigned long uid = std::strtoul(first, &end, 10);
  if (end == first) return Runner::Unknown;
  if (uid == getuid()) return Runner::Us;
  return uid == 0 ? Runner::System : Runner::Other;
}

}  // namespace

bool EachProcess(const ProcessVisitor& visit) {
  if (faultAt("processes", "")) return false;
  DIR* d = opendir("/proc");
  if (!d) return false;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    unsigned long pid = std::strtoul(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || pid == 0 || pid > UINT32_MAX) continue;
    Stat st;
    if (!ParseStat(ReadSmall(ProcPath(uint32_t(pid), "stat")), st)) continue;  // gone meanwhile
    if (IsEnding(st)) continue;
    std::string name = st.comm;
    if (auto exe = ExeLink(uint32_t(pid))) name = exe->substr(exe->rfind('/') + 1);
    visit({.pid = uint32_t(pid), .name = name, .runner = RunnerOf(uint32_t(pid))});
  }
  closedir(d);
  return true;
}

struct ProcessHandle::State {
  uint32_t pid = 0;
  int pidfd = -1;
  ~State() {
    if (pidfd >= 0) close(pidfd);
  }
  // What was read under /proc/<pid> belongs to this process only if it still runs
  // afterwards: a pid is reused only once its process has gone.
  Error StillThere() const {
    if (PidfdSignal(pidfd, 0) != 0) return Failure("process");
    return {};
  }
  // errno as an error; marked as gone when the process no longer exists, as refused
  // when it is not ours to signal.
  Error Failure(const char* op) const {
    int code = errno;
    Error e = SysError(op, std::to_string(pid), static_cast<unsigned long>(code));
    return code == ESRCH ? detail::Gone(e) : code == EPERM ? detail::Refused(e) : e;
  }
  // Whether it has ended or is ending: collected, a zombie or exiting. Until it is
  // collected its pid cannot be reused, so /proc/<pid> is still this process.
  bool Ending() const {
    if (PidfdSignal(pidfd, 0) != 0 && errno == ESRCH) return true;
    Stat st;
    return !ParseStat(ReadSmall(ProcPath(pid, "stat")), st) || IsEnding(st);
  }
};

ProcessHandle::ProcessHandle(std::unique_ptr<State> s) : s_(std::move(s)) {}
ProcessHandle::ProcessHandle(ProcessHandle&&) noexcept = default;
ProcessHandle& ProcessHandle::operator=(ProcessHandle&&) noexcept = default;
ProcessHandle::~ProcessHandle() = default;

Result<ProcessHandle> ProcessHandle::Open(uint32_t pid) {
  if (Error f = faultAtProcess("openprocess", pid)) return Fail(f);
  auto s = std::make_unique<State>();
  s->pid = pid;
  // pidfd_open makes close-on-exec descriptors.
  s->pidfd = int(syscall(SYS_pidfd_open, pid_t(pid), 0));
  if (s->pidfd < 0) return Fail(s->Failure("open process"));
  // Signal 0 asks only whether we may signal it: the counterpart of the access check.
  if (Error e = s->StillThere()) return Fail(e);
  return ProcessHandle(std::move(s));
}

Result<std::string> ProcessHandle::ImagePath() const {
  auto exe = ExeLink(s_->pid);
  if (!exe) return Fail(s_->Ending() ? detail::Gone(exe.error()) : exe.error());
  if (Error e = s_->StillThere()) return Fail(e);
  return exe;
}

Error ProcessHandle::Terminate(uint32_t) const {
  if (Error f = faultAtProcess("terminate", s_->pid)) return f;
  // A signal carries no exit code; the process ends as killed by SIGKILL.
  if (PidfdSignal(s_->pidfd, SIGKILL) != 0 && errno != ESRCH) return s_->Failure("kill");
  return {};
}

bool ProcessHandle::WaitFor(std::chrono::milliseconds limit) const {
  pollfd p{s_->pidfd, POLLIN, 0};
  for (;;) {
    int n = poll(&p, 1, int(limit.count()));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}


}  // namespace tervan::sys
