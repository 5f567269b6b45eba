#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "sys/program/signals.h"

namespace tervan::sys {

namespace {

int g_pipe[2] = {-1, -1};

void Notify(int) {
  int saved = errno;
  char c = 1;
  // A full pipe already holds a pending request: dropping this one is the point.
  [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &c, 1);
  errno = saved;
}

}  // namespace

void OnEndRequest(std::function<void()> handler) {
  if (::pipe2(g_pipe, O_CLOEXEC) != 0) return;
  ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
  // The thread exists before the handlers, so a signal can never find nobody reading.
  std::thread([fd = g_pipe[0], handler = std::move(handler)] {
    char c;
    for (;;) {
      ssize_t n = ::read(fd, &c, 1);
      if (n == 1) break;
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    handler();
  }).detach();
  struct sigaction sa {};
  sa.sa_handler = Notify;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

}  // namespace tervan::sys
