#include "rustdesk/process_testing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/sync.h"
#include "base/text.h"
#include "rustdesk/process.h"
#include "sys/files/fs.h"
#include "sys/process/process_list.h"
#include "sys/program/env.h"

namespace tervan::rustdesk::proctest {

namespace {

constexpr auto kSafetyStop = std::chrono::seconds(60);

// The build's path of the stand-in; under Wine the Linux root is drive Z:.
std::string FakeProgram() {
  std::string p = TERVAN_FAKERUSTDESK;
  // For example, "/build/fake" becomes "Z:\build\fake"; a path that starts with a drive letter
  // stays as it is.
  if (sys::kSeparator == '\\' && p.starts_with("/")) p = "Z:" + Native(p);
  return p;
}

// The search for '=' starts at index 1 because Windows keeps entries such as "=C:=C:\work", whose
// name itself begins with '='; that one yields "=c:". Lower case makes "Path" and "PATH" the same
// name.
std::string NameOf(const std::string& entry) { return text::ToLowerASCII(entry.substr(0, entry.find('=', 1))); }

}  // namespace

std::string Native(std::string_view rel) {
  std::string out(rel);
  for (char& c : out)
    if (c == '/') c = sys::kSeparator;
  return out;
}

// Whatever a failed test left running goes; a destructor has no one to report to.
TempDir::~TempDir() { (void)killUnder(path()); }

void MakeDirs(const std::string& path) {
  if (Error e = sys::MkdirAll(path, 0700)) ADD_FAILURE() << e.text();
}

std::string ReadText(const std::string& path) { return sys::ReadFile(path).value_or(""); }

void WriteText(const std::string& path, const std::string& text) {
  if (Error e = sys::WriteFile(path, text, 0600)) ADD_FAILURE() << e.text();
}

bool Exists(const std::string& path) { return bool(sys::Lstat(path)); }

std::string CopyFake(const std::string& dir, const std::string& name) {
  MakeDirs(dir);
  std::string to = sys::Join({dir, name});
  auto program = sys::ReadFile(FakeProgram());
  if (!program) ADD_FAILURE() << program.error().text();
  // A program that could not be read still leaves an empty file here, and its path is returned;
  // the failure added above is what marks the test.
  if (Error e = sys::WriteFile(to, program.value_or(""), 0700)) ADD_FAILURE() << e.text();
  return to;
}

std::vector<std::string> EnvWith(const std::vector<std::string>& set) {
  std::vector<std::string> out;
  for (const auto& e : sys::Environ()) {
    bool replaced = false;
    for (const auto& s : set) replaced = replaced || NameOf(s) == NameOf(e);
    // Inherited entries are dropped before the new ones are appended, so "PATH=x" in set leaves no
    // "Path=y" beside it.
    if (!replaced) out.push_back(e);
  }
  out.insert(out.end(), set.begin(), set.end());
  return out;
}

bool AwaitTrue(const std::function<bool()>& cond, const std::string& what) {
  auto stop = std::chrono::steady_clock::now() + kSafetyStop;
  while (!cond()) {
    // The time is looked at only between calls of cond: cond runs at least once, and one that
    // blocks is not interrupted.
    if (std::chrono::steady_clock::now() > stop) {
      ADD_FAILURE() << "gave up waiting, after " << kSafetyStop.count() << " s, for " << what;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool AwaitFile(const std::string& path, const std::function<bool(const std::string&)>& pred) {
  return AwaitTrue([&] { return pred(ReadText(path)); }, "the file " + path);
}

Result<int> AwaitExit(const sys::Child& child) {
  CancelableContext limit(Context::Background(), kSafetyStop, Clock::Real());
  auto code = child.Wait(limit);
  // Only a timeout kills the child; the deadline error is still what the caller receives. Other
  // errors are passed on without a test failure.
  if (!code && code.error().Is(ErrDeadlineExceeded)) {
    ADD_FAILURE() << "process " << child.Pid() << " still running after " << kSafetyStop.count() << " s";
    End(child);
  }
  return code;
}

void End(const sys::Child& child) {
  (void)child.Kill();  // one that has ended already refuses
  CancelableContext limit(Context::Background(), kSafetyStop, Clock::Real());
  if (auto code = child.Wait(limit); !code && code.error().Is(ErrDeadlineExceeded))
    ADD_FAILURE() << "process " << child.Pid() << " still running " << kSafetyStop.count() << " s after it was killed";
}

std::string RunningRustDesks() {
  std::string out;
  (void)sys::EachProcess([&](const sys::ProcessEntry& e) {
    if (!isRustDeskName(e.name)) return;
    const uint32_t pid = e.pid;
    auto h = sys::ProcessHandle::Open(pid);
    auto image = h ? h->ImagePath() : Fail(h.error());
    std::string path = image ? *image : "(" + image.error().text() + ")";
    if (h && h->WaitFor(std::chrono::milliseconds(0))) return;  // ended meanwhile
    const bool ours = path.find("tervan-ws-") != std::string::npos;
    out += std::to_string(pid) + " " + path + (ours ? " (a stand-in left running by an earlier test)" : "") + "\n";
  });
  return out;
}

std::vector<std::vector<std::string>> ReportRows(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::string text = ReadText(path);
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find('\n', i);
    if (end == std::string::npos) break;  // a row still being written
    std::vector<std::string> row;
    size_t j = i;
    for (;;) {
      size_t tab = text.find('\t', j);
      // A tab beyond the newline belongs to a later row, so the field stops at the newline.
      // "7\t/tmp\n8\t/x\n" gives {"7", "/tmp"} and {"8", "/x"}; empty fields are kept.
      if (tab == std::string::npos || tab > end) tab = end;
      row.push_back(text.substr(j, tab - j));
      if (tab == end) break;
      j = tab + 1;
    }
    rows.push_back(row);
    i = end + 1;
  }
  return rows;
}

std::vector<std::vector<std::string>> AwaitReport(const std::string& path, size_t n) {
  // After a timeout the rows returned can be fewer than n, so check the size before indexing.
  AwaitFile(path, [&](const std::string&) { return ReportRows(path).size() >= n; });
  return ReportRows(path);
}

struct Limit::State {
  Mutex mu;
  CondVar cv;
  bool done = false;
};

Limit::Limit(std::string what, std::chrono::seconds limit) : s_(std::make_shared<State>()) {
  std::printf("[ LIMIT    ] %s (at most %llds)\n", what.c_str(), static_cast<long long>(limit.count()));
  std::fflush(stdout);
  watch_ = std::thread([s = s_, what = std::move(what), limit] {
    std::unique_lock l(s->mu);
    if (s->cv.wait_for(l, limit, [&] { return s->done; })) return;
    std::fprintf(stderr, "\n%s: still running after %llds; the test program ends here\n", what.c_str(),
                 static_cast<long long>(limit.count()));
    std::fflush(nullptr);
    std::_Exit(3);
  });
}

Limit::~Limit() {
  {
    // Setting done under the mutex keeps the notification from falling between the watcher's check
    // and its wait.
    std::lock_guard l(s_->mu);
    s_->done = true;
  }
  s_->cv.notify_all();
  // Destroying a std::thread that is still joinable would call std::terminate.
  watch_.join();
}

bool Running(uint32_t pid) {
  auto h = sys::ProcessHandle::Open(pid);
  return h && !h->WaitFor(std::chrono::milliseconds(0));
}

bool AwaitGone(uint32_t pid) {
  auto h = sys::ProcessHandle::Open(pid);
  // An id that cannot be opened counts as gone.
  return !h || h->WaitFor(kSafetyStop);
}

Sleeper StartSleeper(const std::string& dir, const std::string& name) {
  std::string exe = CopyFake(dir, name);
  auto child = sys::Child::Spawn({.program = exe, .args = {"--server"}, .dir = dir, .env = EnvWith({})});
  if (!child) throw std::runtime_error("start sleeper: " + child.error().text());
  return Sleeper{std::move(*child)};
}

Result<sys::Child> StartHelper(const std::string& test, const std::string& dir) {
  auto exe = sys::ExecutablePath();
  if (!exe) return Fail(exe.error());
  return sys::Child::Spawn({.program = *exe,
                            .args = {"--gtest_filter=" + test, "--gtest_also_run_disabled_tests"},
                            .env = EnvWith({"TERVAN_HELPER_DIR=" + dir})});
}

std::string HelperDir() { return sys::Getenv("TERVAN_HELPER_DIR"); }

void HangForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace tervan::rustdesk::proctest
