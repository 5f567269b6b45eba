// A test program that is cut short (by CTest's time limit, say) must not leave its
// children running, nor theirs: one stand-in RustDesk left behind makes every later
// engine test see "RustDesk already running". Before main, the program leads a
// process group of its own and forks a guardian that, once the program has ended
// however it ended, ends the whole group. The program itself ends with whoever
// started it, so a runner that is stopped takes its tests along.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>

namespace {

[[noreturn]] void guard(pid_t group) {
  // Hold nothing of the program's: a runner reading its output must see the end.
  int null = open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, nullptr);
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The program may have ended before the signal was armed.
  if (getppid() == group) {
    int sig = 0;
    sigwait(&term, &sig);
  }
  kill(-group, SIGKILL);  // this guardian is a member too, and goes last
  _exit(0);
}

struct EndsWhole {
  EndsWhole() {
    const pid_t self = getpid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (setpgid(0, 0) != 0) {
      std::perror("test program: no process group of its own; its children may outlive it");
      return;
    }
    pid_t pid = fork();
    if (pid == 0) guard(self);
    if (pid < 0) std::perror("test program: no guardian; its children may outlive it");
  }
} endsWhole;

}  // namespace
