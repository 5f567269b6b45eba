#include "rustdesk/capture.h"

#include <algorithm>

#include "rustdesk/probes.h"
#include "rustdesk/process.h"
#include "sys/files/fs.h"
#include "sys/process/process.h"

namespace tervan::rustdesk {

namespace {

constexpr Duration kLimit = 20s;
// Once its output is done, the query has 2 s to end by itself, then 2 s more once
// killed: one that cannot be killed (the system refuses, or it hangs on its way out)
// is left to the session's sweep rather than holding up the start, and with it the
// stop that waits for the start.
constexpr endPolicy kQueryEnd{.grace = 2s, .wait = 2s};
// An ID query prints a line or two; more is kept out of memory, but still read so
// that the program is never blocked on a full pipe.
constexpr size_t kKeep = 1 << 20;


// Whether a complete line from `from` on is an ID line; `from` moves past the
// complete lines looked at.
bool idLineArrived(std::string_view out, size_t& from) {
  for (size_t nl; (nl = out.find('\n', from)) != std::string_view::npos; from = nl + 1)
    if (isIDLine(out.substr(from, nl - from))) return true;
  return false;
}

}  // namespace

std::string runCapture(const Context& ctx, const std::vector<std::string>& env, const std::string& program,
                       const std::vector<std::string>& args, const Clock& clock) {
  CancelableContext limit(ctx, kLimit, clock);
  if (limit.ctx().IsDone()) return {};
  auto child = sys::Child::Spawn({.program = program,
                                  .args = args,
                                  .dir = sys::Dir(program),
                                  .env = env,
                                  .output = sys::ChildOutput::Capture});
  if (!child) return {};  // a failed start is no error here: the caller judges the text alone

  // The published build's launcher exits at once and the program it starts prints the
  // ID on the same output a second later: the end of the started process says
  // nothing. Reading ends when the output closes, once an ID line has arrived, or at
  // the limit (a process may hold the output open for ever).
  std::string out;
  size_t looked = 0;
  char buf[4096];
  for (;;) {
    auto n = child->Read(limit.ctx(), buf, sizeof buf);
    if (!n || *n == 0) break;
    if (out.size() < kKeep) out.append(buf, std::min(*n, kKeep - out.size()));
    if (idLineArrived(out, looked)) break;
  }
  childToEnd query{*child, limit.ctx(), clock};
  (void)endProcess(query, kQueryEnd);  // what is left is the session's sweep's
  return out;
}

}  // namespace tervan::rustdesk
