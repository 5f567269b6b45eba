#include "rustdesk/capture.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "sys/fs.h"
#include "sys/process.h"

namespace tervan::rustdesk {

namespace {

constexpr Duration kLimit = 20s;
constexpr Duration kGrace = 2s;
// An ID query prints a line or two; more is kept out of memory, but still read so
// that the program is never blocked on a full pipe.
constexpr size_t kKeep = 1 << 20;

// Kills the query and lets it end, within the grace: one that cannot be killed (the
// system refuses, or it hangs on its way out) is left to the session's sweep rather
// than holding up the start, and with it the stop that waits for the start.
void killAndWait(const sys::Child& child, const Clock& clock) {
  (void)child.Kill();
  CancelableContext ending(Context::Background(), kGrace, clock);
  (void)child.Wait(ending.ctx());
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

  // Reading ends at the end of the output, or once the grace after the process's
  // end has passed (a grandchild may hold the pipe open for ever).
  CancelableContext reading(Context::Background());
  std::jthread waiter;
  try {
    waiter = std::jthread([&] {
      if (!child->Wait(limit.ctx())) killAndWait(*child, clock);
      Sleep(reading.ctx(), kGrace, clock);
      reading.Cancel();
    });
  } catch (const std::system_error&) {
    // Without the waiter nothing would bound the read: give up on this query.
    killAndWait(*child, clock);
    return {};
  }
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = child->Read(reading.ctx(), buf, sizeof buf);
    if (!n || *n == 0) break;
    if (out.size() < kKeep) out.append(buf, std::min(*n, kKeep - out.size()));
  }
  // Ends the grace wait when the output ended first.
  reading.Cancel();
  waiter.join();
  return out;
}

}  // namespace tervan::rustdesk
