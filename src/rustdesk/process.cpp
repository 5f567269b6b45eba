#include "rustdesk/process.h"

#include <system_error>
#include <thread>

#include "base/text.h"

namespace tervan::rustdesk {

namespace {

constexpr std::string_view kRustDeskExe = "rustdesk.exe";
constexpr int kPasses = 3;
// Passes more, a pause apart, while every survivor is one the system refuses us: an
// elevated RustDesk ends by itself a few seconds after its main process.
constexpr int kPatientPasses = 10;
constexpr Duration kPause = 1s;
constexpr std::chrono::milliseconds kTerminateWait{3000};
constexpr uint32_t kExitCode = 1;
constexpr Duration kSlack = 1s;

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
    Result<SysTime> creationTime() override { return h_.CreationTime(); }
    Error terminate(uint32_t code) override { return h_.Terminate(code); }
    bool waitFor(std::chrono::milliseconds limit) override { return h_.WaitFor(limit); }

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

bool eachProcess(const sys::ProcessVisitor& visit) { return sys::EachProcess(visit); }

bool othersRunning() {
  bool found = false;
  // No list: nothing seen, so nothing running (the busy check must not block for good).
  (void)eachProcess([&](uint32_t, std::string_view name) { found = found || isRustDeskName(name); });
  return found;
}

bool OthersRunning() { return othersRunning(); }

Error killUnder(const std::string& dir, SysTime lower, SysTime upper) {
  return killUnder(std::vector<std::string>{dir}, lower, upper);
}

Error killUnder(const std::vector<std::string>& dirs, SysTime lower, SysTime upper) {
  machineTable machine;
  return killUnder(machine, dirs, lower, upper);
}

Error killUnder(processTable& table, const std::string& dir, SysTime lower, SysTime upper) {
  return killUnder(table, std::vector<std::string>{dir}, lower, upper);
}

Error killUnder(processTable& table, const std::vector<std::string>& dirs, SysTime lower, SysTime upper) {
  std::vector<std::string> prefixes;
  for (const auto& dir : dirs) {
    if (dir.empty()) continue;
    // The system calls would read the text only up to a NUL, widening the prefix.
    if (dir.find('\0') != std::string::npos) return Error::New("killUnder: invalid directory");
    // The separator keeps a sibling such as run-abc from passing for run-ab.
    std::string prefix = table.comparable(dir);
    if (prefix.empty() || !sys::IsSeparator(prefix.back())) prefix += sys::kSeparator;
    prefixes.push_back(std::move(prefix));
  }
  if (prefixes.empty()) return {};
  auto under = [&](const std::string& path) {
    for (const auto& p : prefixes)
      if (path.starts_with(p)) return true;
    return false;
  };
  const SysTime none{};
  int survivors = 0;
  for (int pass = 1;; ++pass) {
    survivors = 0;
    int attempts = 0, refused = 0;
    auto survives = [&](const Error& why) {
      ++survivors;
      if (why.Is(sys::ErrProcessRefused)) ++refused;
    };
    bool listed = table.each([&](uint32_t pid, std::string_view name) {
      // A process that cannot be placed counts against success only if it is a RustDesk,
      // and only if it has not simply ended since the list was taken. It is not waited
      // for: nothing says it is ours.
      auto unplaced = [&](const Error& why) {
        if (isRustDeskName(name) && !why.Is(sys::ErrProcessGone)) ++survivors;
      };
      auto p = table.open(pid);
      if (!p) return unplaced(p.error());
      auto path = (*p)->imagePath();
      if (!path) return unplaced(path.error());
      if (!under(table.comparable(*path))) return;
      // A creation time that cannot be read counts as inside the window.
      if (auto created = (*p)->creationTime()) {
        if (lower != none && *created < lower - kSlack) return;
        if (upper != none && *created > upper) return;
      }
      ++attempts;
      if (Error err = (*p)->terminate(kExitCode)) return survives(err);
      // One that has not ended in time is looked for again in the next pass.
      if (!(*p)->waitFor(kTerminateWait)) survives({});
    });
    if (!listed) return Error::New("elenco dei processi non disponibile");
    const bool patient = survivors > 0 && survivors == refused;
    // Nothing of ours was met: only a refused one is worth a look again.
    if (attempts == 0 && !patient) break;
    table.pause(kPause);
    if (pass >= (patient ? kPasses + kPatientPasses : kPasses)) break;
  }
  if (survivors > 0) return Error::New(std::to_string(survivors) + " processi RustDesk non terminabili");
  return {};
}

Launched::Launched(sys::Child child) : child_(std::move(child)), stop_(Context::Background()) {}

Launched::~Launched() {
  stop_.Cancel();
  if (waiter_.joinable()) waiter_.join();
}

uint32_t Launched::Pid() const { return child_.Pid(); }

Error Launched::Kill() const { return child_.Kill(); }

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
    (void)p->child_.Kill();
    CancelableContext ending(Context::Background(), kTerminateWait, Clock::Real());
    (void)p->child_.Wait(ending.ctx());
    return Fail(Error::New(std::string("launch: no thread to wait for it: ") + e.what()));
  }
  return l;
}

}  // namespace tervan::rustdesk
