#include "rustdesk/fault_seam.h"

#include <mutex>
#include <thread>

#include "sys/fault.h"

namespace tervan {

namespace {

struct State {
  std::mutex mu;
  bool armed = false;
  bool muted = false;
  std::thread::id owner;
  faults::Threads threads = faults::Threads::Arming;
  faults::Mode mode = faults::Mode::Count;
  int n = 0, count = 0;
  faults::Filter counts;
  std::vector<std::string> log;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

// Replaces the hook of the tervan_nofaults library in this test program.
Error sys::faultAt(std::string_view op, std::string_view path) {
  State& s = state();
  std::lock_guard l(s.mu);
  const bool mine = std::this_thread::get_id() == s.owner;
  if (!s.armed || (s.muted && mine) || (s.threads == faults::Threads::Arming && !mine) || !s.counts(op, path))
    return {};
  ++s.count;
  s.log.push_back(std::string(op) + " " + std::string(path));
  bool fail = (s.mode == faults::Mode::Once && s.count == s.n) || (s.mode == faults::Mode::Dead && s.count >= s.n);
  if (!fail) return {};
  return Error::New("injected fault: " + std::string(op) + " " + std::string(path));
}

namespace faults {

Armed::Armed(Mode mode, int n, Filter counts, Threads threads) {
  State& s = state();
  std::lock_guard l(s.mu);
  s.armed = true;
  s.owner = std::this_thread::get_id();
  s.threads = threads;
  s.mode = mode;
  s.n = n;
  s.count = 0;
  s.counts = std::move(counts);
  s.log.clear();
}

Armed::~Armed() { disarm(); }

void Armed::disarm() {
  State& s = state();
  std::lock_guard l(s.mu);
  s.armed = false;
}

int Armed::count() const {
  State& s = state();
  std::lock_guard l(s.mu);
  return s.count;
}

std::vector<std::string> Armed::log() const {
  State& s = state();
  std::lock_guard l(s.mu);
  return s.log;
}

Muted::Muted() {
  State& s = state();
  std::lock_guard l(s.mu);
  s.muted = true;
}

Muted::~Muted() {
  State& s = state();
  std::lock_guard l(s.mu);
  s.muted = false;
}

}  // namespace faults
}  // namespace tervan
