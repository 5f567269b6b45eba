/*
 * Implements the test helpers with POSIX calls: starting a detached program, naming the machine,
 * and blocking IPv4 sockets bound or connected to loopback. Socket failures come back as
 * kNoSocket, false or a non-positive count, so callers test the result and no exception is
 * involved. Callers poll with Readable before they accept or read, which keeps those calls from
 * blocking for long.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "support.h"

extern char** environ;

namespace tervan::testing {

Error StartProgram(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // posix_spawn finds the end of the arguments by this null pointer. The others point into program
  // and args, which outlive the call.
  argv.push_back(nullptr);
  // Its addresses go to a file; its standard output would only clutter the test's.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return Error::New("cannot start " + program);
  // Reaped in the background so that it does not linger as a zombie.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return {};
}

std::string HostPath(const std::string& unixPath) { return unixPath; }

bool UnderWine() { return false; }

std::string MachineName() {
  char host[256] = {};
  return gethostname(host, sizeof host - 1) == 0 ? host : "";
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

namespace {
sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}
}  // namespace

Socket Listen(int& port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets the system pick a free port, and getsockname then reads back which one. On failure
  // port keeps the caller's value.
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 16) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (s >= 0) close(s);
    return kNoSocket;
  }
  port = ntohs(a.sin_port);
  return s;
}

Socket Accept(Socket s) { return accept(static_cast<int>(s), nullptr, nullptr); }

Socket Connect(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(port);
  if (s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
  if (s >= 0) close(s);
  return kNoSocket;
}

int Read(Socket s, char* buf, int n) { return static_cast<int>(recv(static_cast<int>(s), buf, n, 0)); }

int Readable(Socket a, Socket b, int ms) {
  pollfd fds[2] = {{static_cast<int>(a), POLLIN, 0}, {static_cast<int>(b), POLLIN, 0}};
  // With no second socket only the first entry is polled. A timeout and an error both give 0,
  // meaning nothing is ready.
  if (poll(fds, b == kNoSocket ? 1 : 2, ms) <= 0) return 0;
  // Tests any event, not just POLLIN: poll also reports a hang-up or an error, and the caller must
  // then call Read to learn that the connection ended.
  return (fds[0].revents ? 1 : 0) | (b != kNoSocket && fds[1].revents ? 2 : 0);
}

bool WriteAll(Socket s, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; by default SIGPIPE would
    // end the whole test process. A short send leaves the rest for the next pass.
    ssize_t n = send(static_cast<int>(s), data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void Close(Socket s) { close(static_cast<int>(s)); }

}  // namespace tervan::testing
