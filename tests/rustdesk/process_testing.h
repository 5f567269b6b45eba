#pragma once
// Fixtures for the tests that run real processes: private temporary folders,
// copies of the stand-in RustDesk, its report file, and this test program started
// again to play a second process.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "rustdesk/ws_fixture.h"
#include "sys/process.h"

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

// Whether a process with this id runs (one that has ended but is not collected counts as ended).
bool Running(uint32_t pid);
// Waits for it to end, with the same safety stop; whether it ended.
bool AwaitGone(uint32_t pid);

// A copy of the stand-in that only runs until killed, started in `dir`.
struct Sleeper {
  sys::Child child;
  SysTime created;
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
