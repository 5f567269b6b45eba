#include "rustdesk/fault_seam.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "base/sync.h"
#include "sys/fault.h"
#include "sys/files/fs.h"
#include "sys/process/process_list.h"

namespace tervan {

namespace {

struct State {
  Mutex mu;
  bool armed = false;
  bool muted = false;
  std::thread::id owner;
  faults::Threads threads = faults::Threads::Arming;
  faults::Mode mode = faults::Mode::Count;
  int n = 0, count = 0, renames = 0;
  faults::Filter counts;
  std::vector<std::string> log;
  std::string tearing;  // renamed at the N-th rename, its data not yet lost
  std::string torn;
  bool dead = false;
  std::multiset<uint32_t> refused;
};

State& state() {
  static State s;
  return s;
}

// What a power cut does to a file whose data never reached the disk. Made with the
// standard library, not the services under test, whose hook is this.
void tear(const std::string& path, bool zeroFill) {
  namespace fs = std::filesystem;
  const fs::path p = fs::u8path(path);
  std::error_code ec;
  const auto perms = fs::status(p, ec).permissions();
  if (ec) return;
  fs::permissions(p, fs::perms::owner_write, fs::perm_options::add, ec);
  const auto size = fs::file_size(p, ec);
  if (zeroFill) {
    std::ofstream out(p, std::ios::binary | std::ios::in | std::ios::out);
    out << std::string(ec ? 0 : size, '\0');
  } else {
    fs::resize_file(p, 0, ec);
  }
  fs::permissions(p, perms, fs::perm_options::replace, ec);
}

// Called with s.mu held.
void tearPending(State& s) {
  if (s.tearing.empty()) return;
  tear(s.tearing, s.mode == faults::Mode::TornZero);
  s.torn = std::exchange(s.tearing, {});
  s.dead = true;
}

}  // namespace

// Replaces the hook of the tervan_nofaults library in this test program.
Error sys::faultAt(std::string_view op, std::string_view path) {
  using faults::Mode;
  State& s = state();
  std::lock_guard l(s.mu);
  const bool mine = std::this_thread::get_id() == s.owner;
  if (!s.armed || (s.muted && mine) || (s.threads == faults::Threads::Arming && !mine) || !s.counts(op, path))
    return {};
  ++s.count;
  const bool rename = op == "rename";
  if (rename) ++s.renames;
  s.log.push_back(std::string(op) + " " + std::string(path));
  const auto injected = [&](std::string_view what) {
    return std::string(what) + ": " + std::string(op) + " " + std::string(path);
  };
  switch (s.mode) {
    case Mode::Count: return {};
    case Mode::Once:
      return s.count == s.n ? Error::New(injected("injected fault")) : Error{};
    case Mode::Dead:
      return s.count >= s.n ? Error::New(injected("injected fault")) : Error{};
    case Mode::Held:
      if (s.count >= s.n && s.count < s.n + faults::kHeldTimes)
        return Error::Wrap(injected("injected hold"), {sys::ErrHeld});
      return {};
    case Mode::TornZero:
    case Mode::TornEmpty:
      tearPending(s);
      if (s.dead) return Error::New(injected("power cut"));
      if (rename && s.renames == s.n) s.tearing = std::string(path);
      return {};
  }
  return {};
}

Error sys::faultAtProcess(std::string_view op, uint32_t pid) {
  {
    State& s = state();
    std::lock_guard l(s.mu);
    // As the system treats an elevated process: it can be opened, looked at and waited
    // for, not ended.
    if (s.refused.contains(pid) && (op == "terminate" || op == "kill"))
      return Error::Wrap(std::string(op) + " " + std::to_string(pid) + ": access denied (injected)",
                         {sys::ErrProcessRefused});
  }
  return faultAt(op, "");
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
  s.renames = 0;
  s.counts = std::move(counts);
  s.log.clear();
  s.tearing.clear();
  s.torn.clear();
  s.dead = false;
}

Armed::~Armed() { disarm(); }

void Armed::disarm() {
  State& s = state();
  std::lock_guard l(s.mu);
  // A rename that was the last thing done loses its data all the same.
  if (s.armed) tearPending(s);
  s.armed = false;
}

int Armed::count() const {
  State& s = state();
  std::lock_guard l(s.mu);
  return s.count;
}

int Armed::renames() const {
  State& s = state();
  std::lock_guard l(s.mu);
  return s.renames;
}

std::vector<std::string> Armed::log() const {
  State& s = state();
  std::lock_guard l(s.mu);
  return s.log;
}

std::string Armed::torn() const {
  State& s = state();
  std::lock_guard l(s.mu);
  return s.torn;
}

Refused::Refused(uint32_t pid) : pid_(pid) {
  State& s = state();
  std::lock_guard l(s.mu);
  s.refused.insert(pid);
}

Refused::~Refused() {
  State& s = state();
  std::lock_guard l(s.mu);
  s.refused.erase(s.refused.find(pid_));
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
