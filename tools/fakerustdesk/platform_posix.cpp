/*
 * Talks to the Linux kernel through plain descriptors and /proc to handle files, processes,
 * environment and time. Whole-file writes and the copy of the running program share one path: fill
 * a temporary file, then rename it over the target. The liveness check reads the process's /proc
 * entry through the same reader as ordinary files. Failures come back as false or an empty string,
 * and no state is kept between calls.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <cstdlib>

#include "platform.h"

#if defined(__SANITIZE_ADDRESS__)
#define FAKE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Nested rather than joined with &&, because a compiler without __has_feature could not parse the
// call in one condition.
#define FAKE_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(FAKE_ADDRESS_SANITIZER)
// RustDesk ends at once when it ends; the tests time that (an elevated instance that
// ends by itself within the client's wait). The leak check at exit stops every thread
// and scans the heap, which took over 10 s on a loaded machine: not here.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

namespace fake {

// With argc 0 both ends are argv, so the result is empty instead of starting past the end.
std::vector<std::string> Args(int argc, char** argv) { return {argv + (argc > 0 ? 1 : 0), argv + argc}; }

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string SelfPath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  // readlink adds no terminator, so the length must come from n.
  return n > 0 ? std::string(buf, size_t(n)) : "";
}

std::string WorkingDir() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? buf : "";
}

void SetEnv(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

unsigned long Pid() { return (unsigned long)getpid(); }
char Separator() { return '/'; }

// The same file, however reached: a folder behind a link is the same folder.
bool SamePath(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  // If either path cannot be examined, only identical text counts as the same.
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return a == b;
  // Inode numbers are unique only within one device, so both must match.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool Alive(unsigned long pid) {
  std::string stat;
  if (!ReadFile("/proc/" + std::to_string(pid) + "/stat", stat)) return false;
  // The program name stands in parentheses and may itself contain ')', so the last one is sought.
  // In "7 (a) b) S 1" it is at index 7, and the state letter S at index 9.
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling link still exists here.
  return lstat(path.c_str(), &st) == 0;
}

bool MakeDirs(const std::string& path) {
  // Creates each prefix in turn: "/a/b" gives "/a" at i=2 and "/a/b" at i=4. Starting at 1 keeps a
  // leading slash from yielding an empty name.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    if (mkdir(path.substr(0, i).c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool ReadFile(const std::string& path, std::string& out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  close(fd);
  // Zero is end of file; a negative n is a read error, and out then holds only what came before
  // it.
  return n == 0;
}

namespace {
bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // write may take only part of the data, so the loop goes on from what was accepted.
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}
}  // namespace

namespace {
// tmp must be on the same filesystem as path, since rename cannot cross filesystems. The mode
// applies only when tmp is newly created.
bool Replace(const std::string& path, const std::string& data, mode_t mode, const std::string& tmp) {
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data);
  close(fd);
  return ok && rename(tmp.c_str(), path.c_str()) == 0;
}
}  // namespace

bool WriteWhole(const std::string& path, const std::string& data, const std::string& tmp) {
  return Replace(path, data, 0600, tmp);
}

bool AppendFile(const std::string& path, const std::string& data) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data);
  close(fd);
  return ok;
}

bool CopySelf(const std::string& to) {
  std::string data;
  // Renaming gives the target a new inode, so it can be replaced even while a program runs from
  // it; opening that file for writing would fail.
  return ReadFile(SelfPath(), data) && Replace(to, data, 0700, to + ".fake-tmp");
}

bool Start(const std::string& program, const std::vector<std::string>& args, bool inherit_output) {
  // Built before fork, so the child need not allocate. The pointers borrow from program and args,
  // which outlive the exec.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  // The parent returns at once without waiting: true means the fork worked, not that the program
  // could be executed.
  if (pid != 0) return pid > 0;
  int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  if (!inherit_output) {
    dup2(null, 1);
    dup2(null, 2);
  }
  // Closes every descriptor from 3 up, so the new program holds none of ours open.
  syscall(SYS_close_range, 3u, ~0u, 0u);
  execv(program.c_str(), argv.data());
  // Reached only if execv fails. _exit skips the exit handlers and stream buffers copied from the
  // parent.
  _exit(127);
}

void Print(const std::string& s) { WriteAll(1, s); }
void PrintError(const std::string& s) { WriteAll(2, s); }

void SleepMs(unsigned ms) { usleep(useconds_t(ms) * 1000); }

unsigned long long NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return (unsigned long long)ts.tv_sec * 1000000000ULL + (unsigned long long)ts.tv_nsec;
}

void RunForever() {
  // pause returns after a signal handler has run, hence the loop.
  for (;;) pause();
}

}  // namespace fake
