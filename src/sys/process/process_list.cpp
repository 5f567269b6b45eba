#include "sys/process/process_list.h"

#include "sys/process/process_list_internal.h"

namespace tervan::sys {

const Error ErrProcessGone = Error::New("process gone");
const Error ErrProcessRefused = Error::New("process refused");

Error detail::Gone(const Error& e) { return Error::Wrap(e.text(), {ErrProcessGone}); }
Error detail::Refused(const Error& e) { return Error::Wrap(e.text(), {ErrProcessRefused}); }

std::string ComparablePath(std::string_view path) {
  auto abs = Abs(path);
  std::string head = abs ? *abs : Clean(path), tail;
  // The longest part that exists is resolved; a missing tail stays as written.
  for (;;) {
    if (auto resolved = detail::ResolveExisting(head)) return detail::FoldCase(Join({*resolved, tail}));
    std::string parent = Dir(head);
    if (parent == head) return detail::FoldCase(Join({head, tail}));
    tail = Join({Base(head), tail});
    head = parent;
  }
}

}  // namespace tervan::sys
