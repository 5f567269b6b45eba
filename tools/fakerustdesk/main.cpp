// fakerustdesk: stands in for RustDesk 1.4.9 in tests and the demo, in one of two forms.
//
// The simple form (the default) is one program that does its work itself:
//   rustdesk.exe            the main process: makes %APPDATA%\RustDesk\log, may start a
//                           child of its own copied to %LOCALAPPDATA%\rustdesk, writes
//                           "key_confirmed = true" into RustDesk.toml once
//                           RustDesk2.toml names a relay, and runs until killed
//   rustdesk.exe --get-id   prints a banner on standard error and the ID among other
//                           words on standard output, and exits
//   rustdesk.exe <other>    runs until killed (RustDesk's own service processes)
//
// The published form (FAKERUSTDESK_FORM=published) is the Windows release file as it
// is: a packer that unpacks the program into %LOCALAPPDATA%\rustdesk (files already
// there from the same packer are skipped), prints its own lines, starts the program
// there with the same arguments on the same output and exits at once. The program:
//   (no arguments)          the main process, server inside: logs under
//                           %APPDATA%\RustDesk\log, RustDesk's other files in the
//                           configuration folder, a --check-hwcodec-config child; once
//                           RustDesk2.toml names a relay it rewrites RustDesk.toml with
//                           the password in RustDesk's stored form (one already in that
//                           form is cleared) and key_confirmed = false, then = true;
//                           every save through RustDesk's temporary names
//   --get-id                the bare ID alone on a line, about a second after the start
//   --cm                    started when a technician connects (mode cm); runs until killed
//   --portable-service      the elevated instance (mode elevated): ends by itself a
//                           while after the main process has gone
//   --check-hwcodec-config  writes RustDesk_hwcodec.toml and exits
//
// Environment (APPDATA and LOCALAPPDATA as RustDesk reads them, same layout on Linux):
//   FAKERUSTDESK_FORM        "published" for the published form
//   FAKERUSTDESK_MODE        comma-separated: noconfirm (never confirms the key),
//                            exit (the main process exits at once with status 1),
//                            nopassword (confirming drops the password line),
//                            nochild (no child process), noid (--get-id prints no ID),
//                            hangid (--get-id prints a line and never ends),
//                            holdid (--get-id leaves a process holding its output open),
//                            cm and elevated (published form: those children)
//   FAKERUSTDESK_CONFIRM_MS  delay before the key is confirmed (default 300)
//   FAKERUSTDESK_ID          the ID printed (default 123456789)
//   FAKERUSTDESK_ID_AFTER    published --get-id: print the ID once this file exists,
//                            instead of after a second
//   FAKERUSTDESK_ACCOUNT     the packer names its files under C:\Users\<account>\...
//   FAKERUSTDESK_LINGER_MS   how long the elevated instance outlives the main process
//                            (default 3000)
//   FAKERUSTDESK_PACKED      set by the packer for the program it starts, which
//                            then never acts as a packer itself
//   FAKERUSTDESK_REPORT      a file to which every start appends one line:
//                            pid, working directory and arguments, tab-separated
//   FAKERUSTDESK_TIMES       a file to which the moments of the work are appended, one
//                            line each: what, the wall clock (NowNs), pid, then for
//                            "start" (every start) the arguments; "confirmed" once the
//                            key is written as confirmed; tab-separated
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

unsigned EnvMs(const char* name, unsigned fallback) {
  std::string v = fake::Env(name);
  return v.empty() ? fallback : unsigned(std::strtoul(v.c_str(), nullptr, 10));
}

void Report(const std::vector<std::string>& args) {
  std::string path = fake::Env("FAKERUSTDESK_REPORT");
  if (path.empty()) return;
  std::string line = std::to_string(fake::Pid()) + "\t" + fake::WorkingDir();
  for (const auto& a : args) line += "\t" + a;
  fake::AppendFile(path, line + "\n");
}

void Moment(const std::string& what, const std::vector<std::string>& args = {}) {
  std::string path = fake::Env("FAKERUSTDESK_TIMES");
  if (path.empty()) return;
  std::string line = what + "\t" + std::to_string(fake::NowNs()) + "\t" + std::to_string(fake::Pid());
  for (const auto& a : args) line += "\t" + a;
  fake::AppendFile(path, line + "\n");
}

std::string ConfigDir() {
  std::string appdata = fake::Env("APPDATA");
  return appdata.empty() ? "" : Join(Join(appdata, "RustDesk"), "config");
}

// RustDesk's own way of saving: the whole file under a temporary name beside it,
// renamed over the target.
bool Save(const std::string& dir, const std::string& name, const std::string& data) {
  static unsigned thread = 0;
  std::string tmp = Join(dir, "RustDesk." + std::to_string(fake::Pid()) + "_ThreadId(" + std::to_string(++thread) +
                                  ")_" + std::to_string(fake::NowNs()));
  return fake::WriteWhole(Join(dir, name), data, tmp);
}

// A log line under %APPDATA%\RustDesk\log, in a subfolder named after the first
// argument for child runs.
void Log(const std::string& run, const std::string& text) {
  std::string appdata = fake::Env("APPDATA");
  if (appdata.empty()) return;
  std::string dir = Join(Join(appdata, "RustDesk"), "log");
  if (!run.empty()) dir = Join(dir, run);
  if (fake::MakeDirs(dir)) fake::AppendFile(Join(dir, "RustDesk_rCURRENT.log"), text + "\n");
}

// The value of `key = '...'` in a TOML text, and whether the key was there.
bool Value(const std::string& toml, const std::string& key, std::string& out) {
  for (const auto& line : Lines(toml)) {
    std::string prefix = key + " = '";
    if (!StartsWith(line, prefix) || line.size() < prefix.size() + 1 || line.back() != '\'') continue;
    out = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    return true;
  }
  return false;
}

// RustDesk registers only when its options name a rendezvous server.
bool NamesRelay(const std::string& options, std::string* relay = nullptr) {
  std::string r;
  if (!Value(options, "rendezvous_server", r) || r.empty()) return false;
  if (relay) *relay = r;
  return true;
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
  return Save(config, "RustDesk.toml", out);
}

void StartChild() {
  std::string local = fake::Env("LOCALAPPDATA");
  if (local.empty()) return;
  std::string dir = Join(local, "rustdesk"), copy = Join(dir, "rustdesk.exe");
  if (!fake::MakeDirs(dir)) return;
  if (fake::SelfPath() != copy) fake::CopySelf(copy);
  fake::Start(copy, {"--server"}, false);
}

int SimpleMain(const std::string& modes) {
  if (HasMode(modes, "exit")) return 1;
  std::string config = ConfigDir();
  if (config.empty()) return 2;
  Log("", "fakerustdesk started");
  if (!HasMode(modes, "nochild")) StartChild();
  if (!HasMode(modes, "noconfirm")) {
    fake::SleepMs(EnvMs("FAKERUSTDESK_CONFIRM_MS", 300));
    while (!Confirm(config, HasMode(modes, "nopassword"))) fake::SleepMs(200);
    Moment("confirmed");
  }
  fake::RunForever();
}

int SimpleQueryID(const std::string& modes) {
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

// ---- The published form ----

std::string UnpackDir() {
  std::string local = fake::Env("LOCALAPPDATA");
  return local.empty() ? "" : Join(local, "rustdesk");
}

bool IsUnpacked() {
  std::string dir = UnpackDir();
  return !dir.empty() && fake::SamePath(fake::SelfPath(), Join(dir, "rustdesk.exe"));
}

std::string Base64(const std::string& in) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    unsigned n = unsigned((unsigned char)in[i]) << 16;
    if (i + 1 < in.size()) n |= unsigned((unsigned char)in[i + 1]) << 8;
    if (i + 2 < in.size()) n |= unsigned((unsigned char)in[i + 2]);
    out += abc[(n >> 18) & 63];
    out += abc[(n >> 12) & 63];
    out += i + 1 < in.size() ? abc[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? abc[n & 63] : '=';
  }
  return out;
}

// RustDesk's stored form: "00", then padded base64 that decodes to 16 bytes or more.
bool LooksStored(const std::string& p) {
  if (!StartsWith(p, "00") || (p.size() - 2) % 4 != 0 || p.size() == 2) return false;
  size_t pad = p.back() == '=' ? (p[p.size() - 2] == '=' ? 2 : 1) : 0;
  for (size_t i = 2; i < p.size() - pad; ++i) {
    char c = p[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!ok) return false;
  }
  return (p.size() - 2) / 4 * 3 - pad >= 16;
}

std::string SecretsAsRustDeskSavesThem(const std::string& password, const std::string& relay, bool confirmed) {
  const char* flag = confirmed ? "true" : "false";
  return "enc_id = '00" + Base64("fake-enc-id-0123") + "'\n" + "password = '" + password + "'\n" +
         "salt = 'q8xk2v'\n"
         "key_pair = [[12, 34, 56], [78, 90]]\n"
         "key_confirmed = " + flag + "\n"
         "\n"
         "[keys_confirmed]\n'" + relay + "' = " + flag + "\n";
}

// The first load of the session's configuration, and the ID server's acceptance.
void RewriteSecrets(const std::string& config, const std::string& modes) {
  std::string options, secrets, password, relay;
  while (!fake::ReadFile(Join(config, "RustDesk2.toml"), options) || !NamesRelay(options, &relay))
    fake::SleepMs(200);
  fake::ReadFile(Join(config, "RustDesk.toml"), secrets);
  Value(secrets, "password", password);
  // One that looks stored but does not decrypt is taken for damage and cleared.
  std::string stored = LooksStored(password) || password.empty() ? "" : "00" + Base64("fake-secretbox16" + password);
  Save(config, "RustDesk.toml", SecretsAsRustDeskSavesThem(stored, relay, false));
  if (HasMode(modes, "noconfirm")) return;
  fake::SleepMs(EnvMs("FAKERUSTDESK_CONFIRM_MS", 300));
  Save(config, "RustDesk.toml", SecretsAsRustDeskSavesThem(stored, relay, true));
  Moment("confirmed");
}

int PublishedMain(const std::string& modes) {
  if (HasMode(modes, "exit")) return 1;
  std::string config = ConfigDir();
  if (config.empty() || !fake::MakeDirs(Join(config, "peers"))) return 2;
  Log("", "RustDesk 1.4.9 started");
  for (const char* name : {"RustDesk_local.toml", "RustDesk_default.toml", "RustDesk_lan_peers.toml",
                           "RustDesk_status.toml"})
    Save(config, name, "[options]\n");
  if (!HasMode(modes, "nochild")) {
    fake::SleepMs(50);
    fake::Start(fake::SelfPath(), {"--check-hwcodec-config"}, false);
  }
  RewriteSecrets(config, modes);
  if (HasMode(modes, "cm")) fake::Start(fake::SelfPath(), {"--cm"}, false);
  if (HasMode(modes, "elevated")) {
    fake::SetEnv("FAKERUSTDESK_MAIN_PID", std::to_string(fake::Pid()));
    fake::Start(fake::SelfPath(), {"--portable-service"}, false);
  }
  fake::RunForever();
}

int PublishedQueryID(const std::string& modes) {
  Log("get-id", "get-id");
  if (HasMode(modes, "hangid")) fake::RunForever();
  // RustDesk asks the running instance over its pipe, for up to a second.
  std::string gate = fake::Env("FAKERUSTDESK_ID_AFTER");
  if (gate.empty()) fake::SleepMs(1000);
  while (!gate.empty() && !fake::Exists(gate)) fake::SleepMs(20);
  if (HasMode(modes, "noid")) return 0;
  std::string id = fake::Env("FAKERUSTDESK_ID");
  fake::Print((id.empty() ? std::string("123456789") : id) + "\n");
  return 0;
}

int PublishedChild(const std::vector<std::string>& args) {
  const std::string& what = args[0];
  Log(what.substr(what.find_first_not_of('-')), what);
  if (what == "--check-hwcodec-config") {
    std::string config = ConfigDir();
    if (!config.empty()) Save(config, "RustDesk_hwcodec.toml", "[hwcodec]\n");
    return 0;
  }
  if (what == "--portable-service") {
    unsigned long main = std::strtoul(fake::Env("FAKERUSTDESK_MAIN_PID").c_str(), nullptr, 10);
    while (main != 0 && fake::Alive(main)) fake::SleepMs(100);
    fake::SleepMs(EnvMs("FAKERUSTDESK_LINGER_MS", 3000));
    return 0;
  }
  fake::RunForever();
}

// Unpacks next to the account's other programs, then hands over on the same output.
int Packer(const std::vector<std::string>& args) {
  // What a packer started never packs again: a program that failed to know itself
  // would otherwise start itself for ever.
  if (!fake::Env("FAKERUSTDESK_PACKED").empty()) return 3;
  std::string dir = UnpackDir();
  if (dir.empty() || !fake::MakeDirs(dir)) return 2;
  std::string account = fake::Env("FAKERUSTDESK_ACCOUNT");
  auto shown = [&](const std::string& name) {
    return account.empty() ? Join(dir, name) : "C:\\Users\\" + account + "\\AppData\\Local\\rustdesk\\" + name;
  };
  const std::string stamp = "fakerustdesk 1.4.9\n";
  std::string was;
  bool same = fake::ReadFile(Join(dir, "timestamp"), was) && was == stamp;
  for (const char* name : {"rustdesk.exe", "librustdesk.dll"}) {
    std::string path = Join(dir, name);
    if (same && fake::Exists(path)) {
      fake::Print("skip " + shown(name) + "\n");
      continue;
    }
    if (std::string(name) == "rustdesk.exe") fake::CopySelf(path);
    else fake::WriteWhole(path, "fake library\n", path + ".tmp");
  }
  if (!same) fake::WriteWhole(Join(dir, "timestamp"), stamp, Join(dir, "timestamp.tmp"));
  fake::Print("executing " + shown("rustdesk.exe") + "\n");
  fake::Print("is windows7: false\nWindows version: 10.0\n");
  fake::SetEnv("FAKERUSTDESK_PACKED", "1");
  return fake::Start(Join(dir, "rustdesk.exe"), args, true) ? 0 : 1;
}

int Published(const std::vector<std::string>& args, const std::string& modes) {
  if (!IsUnpacked()) return Packer(args);
  if (args.empty()) return PublishedMain(modes);
  if (args[0] == "--get-id") return PublishedQueryID(modes);
  return PublishedChild(args);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = fake::Args(argc, argv);
  Moment("start", args);
  std::string modes = fake::Env("FAKERUSTDESK_MODE");
  Report(args);
  if (fake::Env("FAKERUSTDESK_FORM") == "published") return Published(args, modes);
  if (args.empty()) return SimpleMain(modes);
  if (args[0] == "--get-id") return SimpleQueryID(modes);
  fake::RunForever();
}
