#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/sync.h"
#include "sys/fault.h"
#include "sys/process/process.h"
#include "sys/system_error.h"

extern char** environ;

namespace tervan::sys {

namespace {

// A descriptor closed at the end of its scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

int PidfdOpen(pid_t pid) { return int(syscall(SYS_pidfd_open, pid, 0)); }

// An eventfd that becomes readable when the context ends, for poll.
class CancelFd {
 public:
  explicit CancelFd(const Context& ctx) : ctx_(ctx) {
    int fd = eventfd(0, EFD_CLOEXEC);
    fd_ = std::make_shared<Fd>(fd);
    if (fd < 0) return;
    // The callback may run after this object is gone; it holds the descriptor itself.
    auto keep = fd_;
    ticket_ = ctx.AfterDone([keep] {
      uint64_t one = 1;
      [[maybe_unused]] ssize_t r = write(keep->get(), &one, sizeof one);
    });
  }
  ~CancelFd() { ctx_.Forget(ticket_); }
  int get() const { return fd_->get(); }

 private:
  Context ctx_;
  std::shared_ptr<Fd> fd_;
  uint64_t ticket_ = 0;
};

// Waits until fd is readable (true) or the context ends (false).
Result<bool> PollReadable(int fd, const Context& ctx) {
  CancelFd cancel(ctx);
  if (cancel.get() < 0) return Fail(LastSysError("eventfd"));
  pollfd fds[2] = {{fd, POLLIN, 0}, {cancel.get(), POLLIN, 0}};
  for (;;) {
    int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(LastSysError("poll"));
    return fds[0].revents != 0;
  }
}

// One long-lived thread makes every child. A parent-death signal fires when the
// thread that forked ends, not the process, so children must not come from
// short-lived task threads. It is never joined: it lives as long as the process.
class Spawner {
 public:
  static Spawner& Get() {
    static Spawner* s = new Spawner();
    return *s;
  }

  void Run(const std::function<void()>& job) {
    Job j{job};
    std::unique_lock lock(mu_);
    queue_.push_back(&j);
    cv_.notify_all();
    cv_.wait(lock, [&] { return j.done; });
  }

 private:
  struct Job {
    const std::function<void()>& fn;
    bool done = false;
  };

  Spawner() { std::thread([this] { Serve(); }).detach(); }

  void Serve() {
    // Signals go to the process's other threads; children reset their mask at exec.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return !queue_.empty(); });
      Job* j = queue_.front();
      queue_.pop_front();
      lock.unlock();
      j->fn();
      lock.lock();
      j->done = true;
      cv_.notify_all();
    }
  }

  Mutex mu_;
  std::condition_variable cv_;
  std::deque<Job*> queue_;
};

// Everything the forked child needs, prepared before the fork: between fork and
// exec only async-signal-safe calls are allowed.
struct ExecPlan {
  const char* path = nullptr;
  std::vector<char*> argv;
  std::vector<char*> envp;  // empty: the caller's environment
  const char* dir = nullptr;
  int in = -1, out = -1, err = -1;  // become descriptors 0, 1 and 2; all above 2
  int report = -1;                  // write end of the close-at-exec error pipe
  bool death_signal = false;
  pid_t parent = 0;
  int max_fd = 0;
};

[[noreturn]] void Report(int fd, int err) {
  [[maybe_unused]] ssize_t r = write(fd, &err, sizeof err);
  _exit(127);
}

[[noreturn]] void ExecChild(const ExecPlan& p) {
  if (p.death_signal) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have gone before the signal was armed.
    if (getppid() != p.parent) _exit(127);
  }
  if (dup2(p.in, 0) < 0 || dup2(p.out, 1) < 0 || dup2(p.err, 2) < 0) Report(p.report, errno);
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (p.dir && chdir(p.dir) != 0) Report(p.report, errno);
  // Nothing but 0, 1 and 2 survives the exec, whoever opened it and how.
  if (syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0)
    for (int fd = 3; fd < p.max_fd; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
  execve(p.path, p.argv.data(), p.envp.empty() ? environ : const_cast<char**>(p.envp.data()));
  Report(p.report, errno);
}

// A descriptor number above 2, so that dup2 onto 0..2 never meets itself.
Fd AboveStdio(Fd fd) {
  if (!fd.valid() || fd.get() > 2) return fd;
  return Fd(fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
}

Error CheckStrings(const SpawnOptions& o) {
  auto bad = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  if (o.program.empty() || bad(o.program) || bad(o.dir))
    return Error::New("start process: invalid program or directory");
  for (const auto& a : o.args)
    if (bad(a)) return Error::New("start process: argument contains NUL");
  if (o.env)
    for (const auto& e : *o.env)
      if (bad(e) || e.find('=', 1) == std::string::npos)
        return Error::New("start process: invalid environment entry");
  return {};
}

struct Started {
  pid_t pid = -1;
  Fd pidfd;
  Fd output;  // read end of the capture pipe
};

// Forks and execs on the spawner thread. `detached` forks twice with a new session
// in between, so that the watchdog belongs to no session and no parent of ours.
Result<Started> ForkExec(const SpawnOptions& o, bool detached) {
  if (Error e = CheckStrings(o)) return Fail(e);
  std::vector<std::string> env_store = o.env.value_or(std::vector<std::string>{});
  ExecPlan plan;
  plan.path = o.program.c_str();
  plan.argv.push_back(const_cast<char*>(o.program.c_str()));
  for (const auto& a : o.args) plan.argv.push_back(const_cast<char*>(a.c_str()));
  plan.argv.push_back(nullptr);
  if (o.env) {
    for (auto& e : env_store) plan.envp.push_back(e.data());
    plan.envp.push_back(nullptr);
  }
  if (!o.dir.empty()) plan.dir = o.dir.c_str();
  plan.death_signal = !detached;
  plan.parent = getpid();
  rlimit rl{};
  plan.max_fd = getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < 65536 ? int(rl.rlim_cur) : 65536;

  Fd null = AboveStdio(Fd(open("/dev/null", O_RDWR | O_CLOEXEC)));
  if (!null.valid()) return Fail(LastSysError("open", "/dev/null"));
  Fd read_end, write_end;
  if (o.output == ChildOutput::Capture) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return Fail(LastSysError("pipe"));
    read_end = Fd(p[0]);
    write_end = AboveStdio(Fd(p[1]));
    if (!write_end.valid()) return Fail(LastSysError("pipe"));
  }
  int rp[2];
  if (pipe2(rp, O_CLOEXEC) != 0) return Fail(LastSysError("pipe"));
  Fd report_read(rp[0]), report_write = AboveStdio(Fd(rp[1]));
  plan.in = null.get();
  plan.out = plan.err = write_end.valid() ? write_end.get() : null.get();
  plan.report = report_write.get();

  Started s;
  int fork_errno = 0;
  try {
    Spawner::Get();
  } catch (const std::system_error& e) {
    return Fail(Error::New(std::string("start ") + o.program + ": no spawner thread: " + e.what()));
  }
  Spawner::Get().Run([&] {
    pid_t pid = fork();
    if (pid == 0) {
      if (!detached) ExecChild(plan);
      setsid();
      pid_t grandchild = fork();
      if (grandchild == 0) ExecChild(plan);
      if (grandchild < 0) Report(plan.report, errno);
      _exit(0);
    }
    if (pid < 0) fork_errno = errno;
    s.pid = pid;
  });
  if (s.pid < 0) return Fail(SysError("fork", o.program, unsigned(fork_errno)));

  // Our copies of the child's ends must go, or the pipes never report their end.
  report_write.Reset();
  write_end.Reset();
  int child_errno = 0;
  ssize_t got;
  do got = read(report_read.get(), &child_errno, sizeof child_errno);
  while (got < 0 && errno == EINTR);
  if (detached || got > 0) {
    int status;
    while (waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (got > 0) return Fail(SysError("start", o.program, unsigned(child_errno)));
  if (!detached) {
    s.pidfd = Fd(PidfdOpen(s.pid));
    if (!s.pidfd.valid()) {
      Error e = LastSysError("pidfd_open", o.program);
      kill(s.pid, SIGKILL);
      int status;
      waitpid(s.pid, &status, 0);
      return Fail(e);
    }
  }
  s.output = std::move(read_end);
  return s;
}

}  // namespace

struct Child::State {
  pid_t pid = -1;
  Fd pidfd;
  Fd output;
  Mutex mu;
  bool reaped = false;
  int code = 0;

  // Collects the exit status of a process known to have ended.
  int Reap() {
    std::lock_guard lock(mu);
    if (!reaped) {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      code = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
      reaped = true;
    }
    return code;
  }
};

Child::Child(std::unique_ptr<State> s) : s_(std::move(s)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

Result<Child> Child::Spawn(const SpawnOptions& options) {
  auto started = ForkExec(options, false);
  if (!started) return Fail(started.error());
  auto s = std::make_unique<State>();
  s->pid = started->pid;
  s->pidfd = std::move(started->pidfd);
  s->output = std::move(started->output);
  return Child(std::move(s));
}

uint32_t Child::Pid() const { return uint32_t(s_->pid); }

Result<int> Child::Wait(const Context& ctx) const {
  {
    std::lock_guard lock(s_->mu);
    if (s_->reaped) return s_->code;
  }
  auto ended = PollReadable(s_->pidfd.get(), ctx);
  if (!ended) return Fail(ended.error());
  if (!*ended) return Fail(ctx.Err());
  return s_->Reap();
}

Error Child::Kill() const {
  if (Error f = faultAtProcess("kill", uint32_t(s_->pid))) return f;
  if (syscall(SYS_pidfd_send_signal, s_->pidfd.get(), SIGKILL, nullptr, 0) != 0)
    return LastSysError("kill", std::to_string(s_->pid));
  return {};
}

Result<size_t> Child::Read(const Context& ctx, char* buf, size_t n) const {
  if (!s_->output.valid()) return Fail(Error::New("read output: not captured"));
  auto ready = PollReadable(s_->output.get(), ctx);
  if (!ready) return Fail(ready.error());
  if (!*ready) return Fail(ctx.Err());
  for (;;) {
    ssize_t got = read(s_->output.get(), buf, n);
    if (got >= 0) return size_t(got);
    if (errno != EINTR) return Fail(LastSysError("read output"));
  }
}

Error StartDetached(const std::string& program, const std::vector<std::string>& args,
                    const std::optional<std::vector<std::string>>& env) {
  SpawnOptions o{.program = program, .args = args, .env = env};
  auto started = ForkExec(o, true);
  return started ? Error{} : started.error();
}

Error TieChildrenToLife() {
  // Every child already gets its parent-death signal at its start (ExecChild).
  return {};
}

Result<std::string> ExecutablePath() {
  std::string buf(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return Fail(LastSysError("readlink", "/proc/self/exe"));
  buf.resize(size_t(n));
  return buf;
}

}  // namespace tervan::sys
