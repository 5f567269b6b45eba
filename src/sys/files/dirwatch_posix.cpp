#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include "sys/fault.h"
#include "sys/files/dirwatch.h"
#include "sys/system_error.h"

namespace tervan::sys {

namespace {

// Whatever gives an entry new content or a name, or takes it away, and the folder's
// own going, after which nothing more would come.
constexpr uint32_t kChanges = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE |
                              IN_DELETE_SELF | IN_MOVE_SELF;

struct OwnedFd {
  int fd;
  ~OwnedFd() {
    if (fd >= 0) close(fd);
  }
};

// An eventfd that becomes readable once any of the events closes, for poll.
class AnyClosed {
 public:
  explicit AnyClosed(std::span<const Event> events)
      : fd_(std::make_shared<OwnedFd>(eventfd(0, EFD_CLOEXEC))), calls_(events, [keep = fd_] {
          uint64_t one = 1;
          [[maybe_unused]] ssize_t r = write(keep->fd, &one, sizeof one);
        }) {}
  int fd() const { return fd_->fd; }

 private:
  std::shared_ptr<OwnedFd> fd_;  // before calls_, which holds it too
  OnAnyClose calls_;
};

}  // namespace

struct DirWatch::State {
  std::string dir, name;
  OwnedFd fd{-1};

  // Reads what has come so far: whether it tells a change of the entry. The queue is
  // emptied, so that the next wait waits for a later change.
  Result<bool> drain() {
    alignas(inotify_event) char buf[4096];
    bool told = false;
    for (;;) {
      ssize_t got = read(fd.fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == EAGAIN) return told;
      if (got <= 0) return Fail(LastSysError("watch", dir));
      for (ssize_t at = 0; at < got;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
        // Lost events, or the folder gone: the entry may have changed.
        if (ev->mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) told = true;
        if (ev->len > 0 && name == ev->name) told = true;
        at += ssize_t(sizeof(inotify_event) + ev->len);
      }
    }
  }
};

void DirWatch::End::operator()(State* s) const { delete s; }

Result<DirWatch> DirWatch::Open(const std::string& dir, const std::string& name) {
  if (Error f = faultAt("watch", dir)) return Fail(f);
  Owned s(new State);
  s->dir = dir;
  s->name = name;
  s->fd.fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (s->fd.fd < 0) return Fail(LastSysError("watch", dir));
  if (inotify_add_watch(s->fd.fd, dir.c_str(), kChanges | IN_ONLYDIR) < 0) return Fail(LastSysError("watch", dir));
  return DirWatch(std::move(s));
}

Result<size_t> DirWatch::Wait(std::span<const Event> events) {
  AnyClosed closed(events);
  if (closed.fd() < 0) return Fail(LastSysError("watch", s_->dir));
  for (;;) {
    pollfd fds[2] = {{s_->fd.fd, POLLIN, 0}, {closed.fd(), POLLIN, 0}};
    while (poll(fds, 2, -1) < 0)
      if (errno != EINTR) return Fail(LastSysError("watch", s_->dir));
    if (size_t i = FirstClosed(events); i < events.size()) return i;
    if (fds[0].revents & (POLLERR | POLLNVAL)) return Fail(Error::New("watch " + s_->dir + ": the watch failed"));
    auto told = s_->drain();
    if (!told) return Fail(told.error());
    if (*told) return events.size();
  }
}

}  // namespace tervan::sys
