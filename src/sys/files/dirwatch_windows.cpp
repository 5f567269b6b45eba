#include <windows.h>

#include <memory>
#include <string>

#include "sys/fault.h"
#include "sys/files/dirwatch.h"
#include "sys/system_error.h"
#include "sys/win/handle.h"
#include "sys/win/wide.h"

namespace tervan::sys {

namespace {

using win::Handle;

// Whatever gives an entry new content or a name, or takes it away.
constexpr DWORD kChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                           FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;

// A manual-reset event that is set once any of the events closes.
class AnyClosed {
 public:
  explicit AnyClosed(std::span<const Event> events)
      : ev_(std::make_shared<Handle>(CreateEventW(nullptr, TRUE, FALSE, nullptr))),
        calls_(events, [keep = ev_] { SetEvent(keep->get()); }) {}
  HANDLE get() const { return ev_->get(); }

 private:
  std::shared_ptr<Handle> ev_;  // before calls_, which holds it too
  OnAnyClose calls_;
};

}  // namespace

struct DirWatch::State {
  std::string dir;
  std::wstring name;
  Handle folder;
  Handle done;  // set when the pending read of changes completes
  OVERLAPPED ov{};
  alignas(DWORD) char buf[8192];  // the records of the changes, as the system writes them
  bool pending = false;
  Error broken;  // why no read of changes is pending

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // The system writes into buf and ov until the read is over: it ends before they go.
  ~State() {
    if (!pending) return;
    DWORD n = 0;
    CancelIoEx(folder.get(), &ov);
    GetOverlappedResult(folder.get(), &ov, &n, TRUE);
  }

  // Asks for the next changes; those that come before it is asked are kept by the
  // system for this handle, so none is missed between two reads.
  void arm() {
    ov = {};
    ov.hEvent = done.get();
    ResetEvent(done.get());
    pending = ReadDirectoryChangesW(folder.get(), buf, sizeof buf, FALSE, kChanges, nullptr, &ov, nullptr);
    if (!pending) broken = LastSysError("watch", dir);
  }

  // Whether the records of a completed read, `got` bytes of them, name the entry.
  // None at all: more changed than the buffer holds, so it may have.
  bool names(DWORD got) const {
    if (got == 0) return true;
    for (DWORD at = 0;;) {
      const auto* r = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buf + at);
      const int len = int(r->FileNameLength / sizeof(WCHAR));
      if (CompareStringOrdinal(r->FileName, len, name.c_str(), int(name.size()), TRUE) == CSTR_EQUAL) return true;
      if (r->NextEntryOffset == 0 || at + r->NextEntryOffset >= got) return false;
      at += r->NextEntryOffset;
    }
  }
};

void DirWatch::End::operator()(State* s) const { delete s; }

Result<DirWatch> DirWatch::Open(const std::string& dir, const std::string& name) {
  if (Error f = faultAt("watch", dir)) return Fail(f);
  Owned s(new State);
  s->dir = dir;
  s->name = Widen(name);
  // A folder opens only with backup semantics. Shared every way: the watch must not
  // keep anyone from writing, renaming or removing the folder or what is in it.
  s->folder = Handle(CreateFileW(Widen(dir).c_str(), FILE_LIST_DIRECTORY,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
  if (!s->folder) return Fail(LastSysError("watch", dir));
  s->done = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!s->done) return Fail(LastSysError("watch", dir));
  s->arm();
  if (!s->pending) return Fail(s->broken);
  return DirWatch(std::move(s));
}

Result<size_t> DirWatch::Wait(std::span<const Event> events) {
  AnyClosed closed(events);
  if (!closed.get()) return Fail(LastSysError("watch", s_->dir));
  for (;;) {
    if (!s_->pending) return Fail(s_->broken);
    HANDLE hs[2] = {s_->done.get(), closed.get()};
    if (WaitForMultipleObjects(2, hs, FALSE, INFINITE) == WAIT_FAILED) return Fail(LastSysError("watch", s_->dir));
    if (size_t i = FirstClosed(events); i < events.size()) return i;
    DWORD got = 0;
    s_->pending = false;
    // ERROR_NOTIFY_ENUM_DIR: more changed than can be told, with no bytes.
    if (!GetOverlappedResult(s_->folder.get(), &s_->ov, &got, FALSE) && GetLastError() != ERROR_NOTIFY_ENUM_DIR) {
      s_->broken = LastSysError("watch", s_->dir);
      return Fail(s_->broken);
    }
    const bool told = s_->names(got);
    s_->arm();  // a failure shows at the next wait: what was told has come all the same
    if (told) return events.size();
  }
}

}  // namespace tervan::sys
