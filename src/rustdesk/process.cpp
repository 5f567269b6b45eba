#include "rustdesk/process.h"

#include <system_error>
#include <thread>

#include "base/text.h"

namespace tervan::rustdesk {

namespace {

constexpr std::string_view kRustDeskExe = "rustdesk.exe";
constexpr int kPasses = 3;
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
  machineTable machine;
  return killUnder(machine, dir, lower, upper);
}

Error killUnder(processTable& table, const std::string& dir, SysTime lower, SysTime upper) {
  if (dir.empty()) return {};
  // The system calls would read the text only up to a NUL, widening the prefix.
  if (dir.find('\0') != std::string::npos) return Error::New("killUnder: invalid directory");
  // The separator keeps a sibling such as run-abc from passing for run-ab.
  std::string prefix = table.comparable(dir);
  if (prefix.empty() || !sys::IsSeparator(prefix.back())) prefix += sys::kSeparator;
  const SysTime none{};
  int survivors = 0;
  for (int pass = 1; pass <= kPasses; ++pass) {
    survivors = 0;
    int attempts = 0;
    bool listed = table.each([&](uint32_t pid, std::string_view name) {
      // A process that cannot be placed counts against success only if it is a RustDesk,
      // and only if it has not simply ended since the list was taken.
      auto unplaced = [&](const Error& why) {
        if (isRustDeskName(name) && !why.Is(sys::ErrProcessGone)) ++survivors;
      };
      auto p = table.open(pid);
      if (!p) return unplaced(p.error());
      auto path = (*p)->imagePath();
      if (!path) return unplaced(path.error());
      if (!table.comparable(*path).starts_with(prefix)) return;
      // A creation time that cannot be read counts as inside the window.
      if (auto created = (*p)->creationTime()) {
        if (lower != none && *created < lower - kSlack) return;
        if (upper != none && *created > upper) return;
      }
      ++attempts;
      if ((*p)->terminate(kExitCode)) {
        ++survivors;
        return;
      }
      // One that has not ended in time is looked for again in the next pass; after
      // the last there is none, and it is still running.
      if (!(*p)->waitFor(kTerminateWait) && pass == kPasses) ++survivors;
    });
    if (!listed) return Error::New("elenco dei processi non disponibile");
    if (attempts == 0) break;
    table.pause(kPause);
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
