#include "rustdesk/process.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "rustdesk/locations.h"

namespace tervan::rustdesk {

namespace {

constexpr int kPasses = 3;
// Passes more, a pause apart, while every survivor is one the system refuses us: an
// elevated RustDesk ends by itself a few seconds after its main process.
constexpr int kPatientPasses = 10;
constexpr Duration kPause = 1s;
// Terminated at once, then up to 3 s to end; one still there is looked for again.
constexpr endPolicy kEachPass{.wait = 3s};

// Simple case folding restricted to what can fold onto ASCII: the ASCII capitals,
// LATIN SMALL LETTER LONG S and KELVIN SIGN.
char32_t FoldToASCII(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + ('a' - 'A');
  if (c == 0x017F) return 's';
  if (c == 0x212A) return 'k';
  return c;
}

class machineTable : public processTable {
 public:
  class handle : public process {
   public:
    explicit handle(sys::ProcessHandle h) : h_(std::move(h)) {}
    Result<std::string> imagePath() override { return h_.ImagePath(); }
    Error terminate(uint32_t code) override { return h_.Terminate(code); }
    bool waitFor(Duration limit) override {
      return h_.WaitFor(std::chrono::ceil<std::chrono::milliseconds>(limit));
    }

   private:
    sys::ProcessHandle h_;
  };

  bool each(const sys::ProcessVisitor& visit) override { return sys::EachProcess(visit); }
  Result<std::unique_ptr<process>> open(uint32_t pid) override {
    auto h = sys::ProcessHandle::Open(pid);
    if (!h) return Fail(h.error());
    return std::make_unique<handle>(std::move(*h));
  }
  std::string comparable(std::string_view path) override { return sys::ComparablePath(path); }
  void pause(Duration d) override { std::this_thread::sleep_for(d); }
};

}  // namespace

bool isRustDeskName(std::string_view name) {
  size_t i = 0, pos = 0;
  while (pos < name.size()) {
    text::Rune r = text::Decode(name, pos);
    pos += r.size;
    if (i == kRustDeskExe.size() || FoldToASCII(r.cp) != char32_t(kRustDeskExe[i])) return false;
    ++i;
  }
  return i == kRustDeskExe.size();
}

bool othersRunning() {
  bool found = false;
  // No list: nothing seen, so nothing running (the busy check must not block for good).
  (void)sys::EachProcess([&](const sys::ProcessEntry& e) { found = found || isRustDeskName(e.name); });
  return found;
}

bool OthersRunning() { return othersRunning(); }

const Error ErrOthersOnly = Error::New("only other users' RustDesk");

processTable& machineProcesses() {
  static machineTable machine;
  return machine;
}

Result<sessionProcesses> classify(processTable& table, const sessionScope& scope) {
  std::vector<std::string> prefixes;
  for (const auto& dir : scope.dirs) {
    if (dir.empty()) continue;
    // The system calls would read the text only up to a NUL, widening the prefix.
    if (dir.find('\0') != std::string::npos) return Fail(Error::New("classify: invalid directory"));
    // The separator keeps a sibling such as run-abc from passing for run-ab.
    std::string prefix = table.comparable(dir);
    if (prefix.empty() || !sys::IsSeparator(prefix.back())) prefix += sys::kSeparator;
    prefixes.push_back(std::move(prefix));
  }
  auto under = [&](const std::string& path) {
    for (const auto& p : prefixes)
      if (path.starts_with(p)) return true;
    return false;
  };
  sessionProcesses found;
  found.listed = table.each([&](const sys::ProcessEntry& e) {
    // One that cannot be placed matters only if it is a RustDesk that has not simply
    // ended since the list was taken. It may be the session's unless the list says it
    // runs for someone else.
    auto unplaced = [&](const Error& why) {
      if (!isRustDeskName(e.name) || why.Is(sys::ErrProcessGone)) return;
      ++(e.runner == sys::Runner::Other ? found.others : found.maybeOurs);
    };
    auto p = table.open(e.pid);
    if (!p) return unplaced(p.error());
    auto path = (*p)->imagePath();
    if (!path) return unplaced(path.error());
    if (under(table.comparable(*path))) found.ours.push_back(std::move(*p));
  });
  return found;
}

Error killUnder(const std::string& dir) { return killUnder(sessionScope{{dir}}); }

Error killUnder(const sessionScope& scope) { return killUnder(machineProcesses(), scope); }

Error stopSession(processTable& table, const sessionScope& scope) {
  Error err = killUnder(table, scope);
  return err.Is(ErrOthersOnly) ? Error{} : err;
}

Error killUnder(processTable& table, const sessionScope& scope) {
  if (std::all_of(scope.dirs.begin(), scope.dirs.end(), [](const auto& d) { return d.empty(); })) return {};
  int survivors = 0, others = 0;
  for (int pass = 1;; ++pass) {
    auto found = classify(table, scope);
    if (!found) return found.error();
    if (!found->listed) return Error::New("elenco dei processi non disponibile");
    // One that may be ours but cannot be placed is not waited for: nothing says it is.
    survivors = found->maybeOurs;
    others = found->others;
    int attempts = 0, refused = 0;
    for (auto& p : found->ours) {
      ++attempts;
      endOutcome o = endProcess(*p, kEachPass);
      if (!o.ended) ++survivors;  // looked for again in the next pass
      if (o.terminate.Is(sys::ErrProcessRefused)) ++refused;
    }
    const bool patient = survivors > 0 && survivors == refused;
    // Nothing of ours was met: only a refused one is worth a look again.
    if (attempts == 0 && !patient) break;
    table.pause(kPause);
    if (pass >= (patient ? kPasses + kPatientPasses : kPasses)) break;
  }
  if (survivors + others == 0) return {};
  const std::string text = std::to_string(survivors + others) + " processi RustDesk non terminabili";
  return survivors == 0 ? Error::Wrap(text, {ErrOthersOnly}) : Error::New(text);
}

Launched::Launched(sys::Child child) : child_(std::move(child)), stop_(Context::Background()) {}

Launched::~Launched() {
  stop_.Cancel();
  if (waiter_.joinable()) waiter_.join();
}

uint32_t Launched::Pid() const { return child_.Pid(); }

Error Launched::terminate(uint32_t) const { return child_.Kill(); }

bool Launched::waitFor(Duration limit) const {
  Timer t = Clock::Real().After(limit);
  return WaitAny({ended_, t.event()}) == 0;
}

Result<std::unique_ptr<Launched>> launch(const std::string& exe, const std::string& dir,
                                         const std::vector<std::string>& env) {
  auto child = sys::Child::Spawn({.program = exe, .dir = dir, .env = env});
  if (!child) return Fail(child.error());
  std::unique_ptr<Launched> l(new Launched(std::move(*child)));
  Launched* p = l.get();
  try {
    p->waiter_ = std::jthread([p] {
      if (p->child_.Wait(p->stop_.ctx())) p->ended_.Close();
    });
  } catch (const std::system_error& e) {
    // Nothing would collect its end: it goes now.
    childToEnd orphan{p->child_, Context::Background(), Clock::Real()};
    (void)endProcess(orphan, endPolicy{.wait = 3s});
    return Fail(Error::New(std::string("launch: no thread to wait for it: ") + e.what()));
  }
  return l;
}

}  // namespace tervan::rustdesk
