#pragma once
// The system's word that one file in a folder changed (inotify natively, a directory
// change notification on Windows), so that a wait for the file's new content ends
// when it is written rather than at the next look. The folder is watched, not the
// file, so that a file saved under a temporary name and renamed into place is seen
// arriving. Only the file's own changes are told: the temporary file of a save is
// not, so that nobody opens the file while its writer is about to replace it (on
// Windows an open file cannot be replaced). A change told says only that the file may
// have changed: the caller looks at it after each one. On a network share the word
// may never come, so a caller that must not miss a change also looks on a timer.
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/event.h"

namespace tervan::sys {

class DirWatch {
 public:
  // Watches the entry `name` of the folder `dir` being created, written, renamed to
  // or from, or removed, from now on. Asks the fault hook as "watch" on `dir`.
  static Result<DirWatch> Open(const std::string& dir, const std::string& name);

  DirWatch(DirWatch&&) noexcept = default;
  DirWatch& operator=(DirWatch&&) noexcept = default;
  DirWatch(const DirWatch&) = delete;
  DirWatch& operator=(const DirWatch&) = delete;
  ~DirWatch() = default;

  // Blocks until one of `events` is closed (its index, the first closed one as WaitAny
  // gives it) or the entry has changed since Open or the last Wait that told a change
  // (events.size()). When the system cannot say which entries changed (too many
  // changes at once, the folder itself gone), that is told as a change. An error when
  // the system can no longer tell; the watch is of no further use then.
  Result<size_t> Wait(std::span<const Event> events);
  Result<size_t> Wait(std::initializer_list<Event> events) { return Wait(std::span(events.begin(), events.size())); }

  struct State;

 private:
  // Defined beside the platform's State, which nothing else needs to know.
  struct End {
    void operator()(State* s) const;
  };
  using Owned = std::unique_ptr<State, End>;
  explicit DirWatch(Owned s) : s_(std::move(s)) {}
  Owned s_;
};

}  // namespace tervan::sys
