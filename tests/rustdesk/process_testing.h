#pragma once
// Fixtures for the tests that run real processes: private temporary folders,
// copies of the stand-in RustDesk, its report file, and this test program started
// again to play a second process.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "rustdesk/ws_fixture.h"
#include "sys/process/process.h"

namespace tervan::rustdesk::proctest {

// The workspace tests' temporary folder, which first stops any process still
// running from it (Windows cannot delete a running program).
class TempDir : public wstest::TempDir {
 public:
  ~TempDir();
  // path() joined with `rel`, whose '/' become the platform's separator.
  std::string sub(std::string_view rel) const { return *this / rel; }
};

// `rel` with '/' turned into the platform's separator.
std::string Native(std::string_view rel);

void MakeDirs(const std::string& path);
std::string ReadText(const std::string& path);  // empty when missing
void WriteText(const std::string& path, const std::string& text);
bool Exists(const std::string& path);

// Copies the built stand-in RustDesk to dir/name (dir made first); returns the copy's path.
std::string CopyFake(const std::string& dir, const std::string& name);

// This process's environment with `set` entries (name=value) replacing or adding.
std::vector<std::string> EnvWith(const std::vector<std::string>& set);

// Polls the file until pred holds for its text. A safety stop after a minute turns
// a hang into a failure; no test depends on how long this takes.
bool AwaitFile(const std::string& path, const std::function<bool(const std::string&)>& pred);
// The stand-in's report: one row per start, [pid, working directory, args...].
std::vector<std::vector<std::string>> ReportRows(const std::string& path);
// Waits for the report to hold at least n rows and returns them.
std::vector<std::vector<std::string>> AwaitReport(const std::string& path, size_t n);

// A stretch of a test that must end within `limit`: printed when it starts, so a run
// cut short shows where it stood, and past its limit it ends the test program with a
// message naming it (a stuck call cannot be unstuck from outside; the program's job
// or process group then ends whatever it started).
class Limit {
 public:
  Limit(std::string what, std::chrono::seconds limit);
  ~Limit();
  Limit(const Limit&) = delete;
  Limit& operator=(const Limit&) = delete;

 private:
  struct State;
  std::shared_ptr<State> s_;
  std::thread watch_;
};

// Polls cond until it holds; past the safety stop, false, with a failure naming `what`.
bool AwaitTrue(const std::function<bool()>& cond, const std::string& what);
// Waits for the child to end by itself: its exit code, or past the safety stop a
// failure naming it (the child is then killed, so the test goes on).
Result<int> AwaitExit(const sys::Child& child);
// Kills the child and waits for its end, with the same safety stop.
void End(const sys::Child& child);

// Every RustDesk that runs on this machine, as "pid path" lines; one left running by an
// earlier test of this build is named as such. Empty when none runs.
std::string RunningRustDesks();

// Whether a process with this id runs (one that has ended but is not collected counts as ended).
bool Running(uint32_t pid);
// Waits for it to end, with the same safety stop; whether it ended.
bool AwaitGone(uint32_t pid);

// A copy of the stand-in that only runs until killed, started in `dir`.
struct Sleeper {
  sys::Child child;
};
Sleeper StartSleeper(const std::string& dir, const std::string& name = "sleeper.exe");

// Runs this test program's disabled test `test` (Suite.DISABLED_Name) as a second
// process, with TERVAN_HELPER_DIR=dir in its environment.
Result<sys::Child> StartHelper(const std::string& test, const std::string& dir);
// The helper's folder, or empty outside a helper.
std::string HelperDir();
// Blocks the helper until it is killed.
[[noreturn]] void HangForever();

}  // namespace tervan::rustdesk::proctest
