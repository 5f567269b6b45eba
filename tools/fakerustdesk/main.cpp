// fakerustdesk: stands in for RustDesk 1.4.9 in tests and the demo.
//
//   rustdesk.exe            the main process: makes %APPDATA%\RustDesk\log, may start a
//                           child of its own copied to %LOCALAPPDATA%\rustdesk, writes
//                           "key_confirmed = true" into RustDesk.toml once
//                           RustDesk2.toml names a relay, and runs until killed
//   rustdesk.exe --get-id   prints a banner on standard error and the ID among other
//                           words on standard output, and exits
//   rustdesk.exe <other>    runs until killed (RustDesk's own service processes)
//
// Environment (APPDATA and LOCALAPPDATA as RustDesk reads them, same layout on Linux):
//   FAKERUSTDESK_MODE        comma-separated failures: noconfirm (never confirms the key),
//                            exit (the main process exits at once with status 1),
//                            nopassword (confirming drops the password line),
//                            nochild (no child process), noid (--get-id prints no ID),
//                            hangid (--get-id prints a line and never ends),
//                            holdid (--get-id leaves a process holding its output open)
//   FAKERUSTDESK_CONFIRM_MS  delay before the key is confirmed (default 300)
//   FAKERUSTDESK_ID          the ID printed (default 123456789)
//   FAKERUSTDESK_REPORT      a file to which every start appends one line:
//                            pid, working directory and arguments, tab-separated
#include <cstdlib>
#include <string>
#include <vector>

#include "platform.h"

namespace {

bool HasMode(const std::string& modes, const std::string& word) {
  size_t i = 0;
  while (i <= modes.size()) {
    size_t j = modes.find(',', i);
    if (j == std::string::npos) j = modes.size();
    if (modes.compare(i, j - i, word) == 0) return true;
    i = j + 1;
  }
  return false;
}

std::string Join(const std::string& a, const std::string& b) { return a + fake::Separator() + b; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    if (j == std::string::npos) j = text.size();
    out.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

void Report(const std::vector<std::string>& args) {
  std::string path = fake::Env("FAKERUSTDESK_REPORT");
  if (path.empty()) return;
  std::string line = std::to_string(fake::Pid()) + "\t" + fake::WorkingDir();
  for (const auto& a : args) line += "\t" + a;
  fake::AppendFile(path, line + "\n");
}

// RustDesk registers only when its options name a rendezvous server.
bool NamesRelay(const std::string& options) {
  for (const auto& line : Lines(options))
    if (StartsWith(line, "rendezvous_server = '") && line.size() > 22) return true;
  return false;
}

bool Confirm(const std::string& config, bool drop_password) {
  std::string options, secrets;
  if (!fake::ReadFile(Join(config, "RustDesk2.toml"), options) || !NamesRelay(options)) return false;
  fake::ReadFile(Join(config, "RustDesk.toml"), secrets);
  std::string out;
  for (const auto& line : Lines(secrets)) {
    if (StartsWith(line, "key_confirmed")) continue;
    if (drop_password && StartsWith(line, "password")) continue;
    out += line + "\n";
  }
  out += "key_confirmed = true\n";
  return fake::WriteWhole(Join(config, "RustDesk.toml"), out);
}

void StartChild() {
  std::string local = fake::Env("LOCALAPPDATA");
  if (local.empty()) return;
  std::string dir = Join(local, "rustdesk"), copy = Join(dir, "rustdesk.exe");
  if (!fake::MakeDirs(dir)) return;
  if (fake::SelfPath() != copy) fake::CopySelf(copy);
  fake::Start(copy, {"--server"}, false);
}

int MainProcess(const std::string& modes) {
  if (HasMode(modes, "exit")) return 1;
  std::string appdata = fake::Env("APPDATA");
  if (appdata.empty()) return 2;
  std::string home = Join(appdata, "RustDesk"), config = Join(home, "config"), log = Join(home, "log");
  if (fake::MakeDirs(log)) fake::AppendFile(Join(log, "rustdesk.log"), "fakerustdesk started\n");
  if (!HasMode(modes, "nochild")) StartChild();
  if (!HasMode(modes, "noconfirm")) {
    std::string ms = fake::Env("FAKERUSTDESK_CONFIRM_MS");
    fake::SleepMs(ms.empty() ? 300 : unsigned(std::strtoul(ms.c_str(), nullptr, 10)));
    while (!Confirm(config, HasMode(modes, "nopassword"))) fake::SleepMs(200);
  }
  fake::RunForever();
}

int QueryID(const std::string& modes) {
  fake::PrintError("RustDesk 1.4.9\n");
  if (HasMode(modes, "hangid")) fake::RunForever();
  if (HasMode(modes, "holdid")) fake::Start(fake::SelfPath(), {"--server"}, true);
  if (HasMode(modes, "noid")) {
    fake::Print("ID: not available yet\n");
    return 0;
  }
  std::string id = fake::Env("FAKERUSTDESK_ID");
  fake::Print("ID: " + (id.empty() ? std::string("123456789") : id) + "\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = fake::Args(argc, argv);
  std::string modes = fake::Env("FAKERUSTDESK_MODE");
  Report(args);
  if (args.empty()) return MainProcess(modes);
  if (args[0] == "--get-id") return QueryID(modes);
  fake::RunForever();
}
