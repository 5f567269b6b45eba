// The Windows window, run under Wine with a display (Xvfb) on the stand-in WebView2
// runtime, with the embedded page and a real controller against a scripted Console and
// RustDesk. The stand-in plays the page: it calls the bridge as the page's script would
// and records what the host sets, evaluates and renders.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/ui.h"
#include "app/webview2.h"
#include "rustdesk/state_dir.h"
#include "scripted_session.h"
#include "session/controller.h"
#include "session/view.h"
#include "sys/files/fs.h"
#include "sys/win/wide.h"
#include "webview2_standin.h"
#include "window_leaving.h"

namespace tervan::app {
namespace {

using scripted::Console;
using scripted::Engine;
using scripted::LiveAndEnded;
using standin::Record;
using standin::Runtime;

const std::set<std::string> kBridge = {"tervanReady", "tervanSubmit", "tervanCancel", "tervanStop",
                                       "tervanRetry", "tervanClose",  "tervanPerm",   "tervanOpenPane"};
// In force before the page is made, on every web view: no developer tools, context menu,
// browser keys, zoom, status bar or script dialogs, and nothing typed is kept.
const std::map<std::string, bool> kSettings = {
    {"accelerators", false}, {"autofill", false}, {"contextmenus", false},  {"devtools", false},
    {"passwords", false},    {"scriptdialogs", false}, {"statusbar", false}, {"zoom", false}};

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string screenOf(const std::string& viewJson) {
  try {
    return nlohmann::json::parse(viewJson).value("screen", "<none>");
  } catch (const std::exception&) {
    return "<not json>";
  }
}

// The screens of the rendered views, a repeat of the same screen shown once.
std::vector<std::string> screens(const Record& r) {
  std::vector<std::string> out;
  for (const auto& v : r.renders)
    if (auto s = screenOf(v); out.empty() || out.back() != s) out.push_back(s);
  return out;
}

class WindowOnWebView2 : public ::testing::Test {
 protected:
  WindowOnWebView2() {
    rt.Reset();
    c.API = console;
    c.NewEngine = [this] { return std::make_unique<Engine>(stops); };
  }

  ~WindowOnWebView2() override {
    // What the host left behind: every COM object of the runtime released.
    rt.Drain();
    EXPECT_EQ(rt.Live(), 0) << "COM objects of the runtime still referenced";
  }

  // runUI on this (the first) thread; the user acts from a thread of its own and, when
  // a step fails, closes the window so that the test does not hang. Once the user is
  // done, the loop must end: one that outlives its window would keep the session live
  // and unseen, so it fails the test and is ended from outside.
  void Serve(const std::function<bool()>& user) {
    std::thread actor;
    std::promise<void> returned;
    DWORD ui = GetCurrentThreadId();
    bool took = runUI(c, [&]() -> std::unique_ptr<webView> {
      auto w = newWindowOn({&Runtime::Create, &Runtime::Version});
      EXPECT_NE(w, nullptr);
      if (!w) return w;
      window = rt.Snapshot().parent;
      actor = std::thread([this, &user, ui, done = returned.get_future()] {
        if (!user()) PostMessageW(window, WM_CLOSE, 0, 0);
        if (done.wait_for(20s) == std::future_status::timeout) {
          ADD_FAILURE() << "the window's loop went on after the window was closed";
          PostThreadMessageW(ui, WM_QUIT, 0, 0);
        }
      });
      return w;
    });
    returned.set_value();
    EXPECT_TRUE(took);
    if (actor.joinable()) actor.join();
  }

  bool Loaded(size_t n) {
    bool ok = rt.Await([n](const Record& r) { return r.loads.size() >= n; });
    EXPECT_TRUE(ok) << "the page was not loaded " << n << " time(s)";
    return ok;
  }

  std::optional<standin::Settled> Result(uint64_t id, std::chrono::milliseconds limit = 20s) {
    std::optional<standin::Settled> out;
    rt.Await(
        [&](const Record& r) {
          auto it = r.results.find(id);
          if (it != r.results.end()) out = it->second;
          return out.has_value();
        },
        limit);
    return out;
  }

  // Calls a bridge function with the current nonce and further arguments (JSON).
  std::optional<standin::Settled> Call(const std::string& name, const std::string& more = "") {
    return Result(rt.Call(name, "[\"" + rt.Nonce() + "\"" + (more.empty() ? "" : "," + more) + "]"));
  }

  // Waits until what the page and the runtime raised before now has been handled by the
  // host: a call queued after it is answered after the host's own follow-ups (posted to
  // the window while the first call waited) have run.
  bool Settled() {
    for (int round = 0; round < 2; ++round)
      if (!Call("tervanPerm")) {
        ADD_FAILURE() << "the window stopped answering the page";
        return false;
      }
    return true;
  }

  bool Shows(const std::string& screen) {
    bool ok = rt.Await([&](const Record& r) { return !r.renders.empty() && screenOf(r.renders.back()) == screen; });
    EXPECT_TRUE(ok) << "the page never showed \"" << screen << "\"";
    return ok;
  }

  UINT WindowDpi() {
    using dpiFn = UINT(WINAPI*)(HWND);
    auto forWindow = reinterpret_cast<dpiFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    return forWindow ? forWindow(window) : 96;
  }

  // The window has this outer size, or the work area's where that is smaller, and is
  // centred in the work area of its monitor. The rectangle, for the test's output.
  RECT ExpectCentredAt(int width, int height) {
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    EXPECT_TRUE(GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &mi));
    RECT wr;
    GetWindowRect(window, &wr);
    EXPECT_EQ(wr.right - wr.left, std::min(width, static_cast<int>(mi.rcWork.right - mi.rcWork.left)));
    EXPECT_EQ(wr.bottom - wr.top, std::min(height, static_cast<int>(mi.rcWork.bottom - mi.rcWork.top)));
    EXPECT_NEAR((wr.left + wr.right) / 2.0, (mi.rcWork.left + mi.rcWork.right) / 2.0, 1.0);
    EXPECT_NEAR((wr.top + wr.bottom) / 2.0, (mi.rcWork.top + mi.rcWork.bottom) / 2.0, 1.0);
    std::printf("window %ldx%ld at (%ld,%ld), work area %ldx%ld\n", wr.right - wr.left, wr.bottom - wr.top, wr.left,
                wr.top, mi.rcWork.right - mi.rcWork.left, mi.rcWork.bottom - mi.rcWork.top);
    return wr;
  }

  // From the form to a live session, as the page asks for it.
  bool ToLive() {
    if (!Loaded(1)) return false;
    auto submitted = Call("tervanSubmit", R"({"name":"Anna Rossi","company":"ACME","contact":"+39 02 1234567","problem":"stampante"})");
    EXPECT_TRUE(submitted && submitted->ok && submitted->value == "null");
    if (!Shows("wait")) return false;
    console->stage = Console::active;
    if (!Shows("connecting")) return false;
    console->stage = Console::ordered;
    return Shows("live");
  }

  Runtime& rt = Runtime::Get();
  std::shared_ptr<Console> console = std::make_shared<Console>("Marta");
  std::atomic<int> stops{0};
  session::Controller c;
  HWND window = nullptr;
};

TEST_F(WindowOnWebView2, ServesThePageFromTheFormToALiveSessionAndClosingTheWindowEndsIt) {
  Serve([this] {
    if (!Loaded(1)) return false;
    Record r = rt.Snapshot();

    // The window: title, the design's size at its monitor's DPI, centred in the work area.
    wchar_t title[64] = {};
    GetWindowTextW(window, title, 64);
    EXPECT_EQ(std::wstring(title), L"Quillo Tervan");
    UINT dpi = WindowDpi();
    ExpectCentredAt(MulDiv(440, dpi, 96), MulDiv(660, dpi, 96));
    RECT client;
    GetClientRect(window, &client);
    EXPECT_TRUE(EqualRect(&client, &r.bounds)) << "the web view does not fill the window";
    EXPECT_TRUE(r.visible);
    // On screen before the web view was asked for, in the page's colour throughout.
    EXPECT_TRUE(r.shownBeforeEnvironment) << "the window waited for the web view";
    EXPECT_TRUE(r.background && r.background->A == 255 && r.background->R == 0x1f && r.background->G == 0x22 &&
                r.background->B == 0x26)
        << "the web view's default background is not the page's";

    EXPECT_EQ(r.loads[0].settings, kSettings);
    // The profile lies in the state directory under one name, whatever the exe is called.
    auto [root, rootErr] = rustdesk::Root();
    EXPECT_EQ(sys::Narrow(r.dataFolder), sys::Join({root, "window-profile"}));

    // The whole bridge existed from the page's first script on, with the nonce.
    EXPECT_EQ(r.navigations.size(), 1u);
    EXPECT_TRUE(r.loads[0].bootstrap);
    EXPECT_EQ(r.loads[0].bound, kBridge);
    EXPECT_EQ(r.loads[0].nonce.size(), 64u);
    EXPECT_EQ(r.loads[0].nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(r.pageErrors.empty());
    // The page's own first call was answered with the form.
    EXPECT_TRUE(rt.Await([](const Record& rec) {
      for (const auto& [id, s] : rec.results)
        if (s.ok && screenOf(s.value) == "form") return true;
      return false;
    })) << "the page's ready call was not answered with the form";

    // A wrong nonce gets the empty view; calls that do not decode are rejected.
    std::string wrong = rt.Nonce();
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    auto refused = Result(rt.Call("tervanReady", "[\"" + wrong + "\"]"));
    EXPECT_TRUE(refused && refused->ok && refused->value == session::ToJSON(session::View{}));
    struct bad {
      std::string message, rejection;
    };
    for (const bad& b : std::vector<bad>{
             {R"({"id":71,"name":"tervanReady"})", "\"malformed call\""},
             {R"({"id":72,"name":"tervanSubmit","args":"[\")" + rt.Nonce() + R"(\",5]"})",
              "\"argument 2: want an object of texts\""},
             {R"({"id":73,"name":"tervanNothing","args":"[]"})", "\"no such function: tervanNothing\""}}) {
      rt.Post(b.message);
      uint64_t id = nlohmann::json::parse(b.message)["id"];
      auto got = Result(id);
      EXPECT_TRUE(got && !got->ok && got->value == b.rejection) << b.message << " -> " << (got ? got->value : "none");
    }

    if (!ToLive()) return false;
    EXPECT_EQ(screens(rt.Snapshot()), (std::vector<std::string>{"sending", "wait", "connecting", "live"}));

    // Minimised, the web view is told it is not seen; restored, that it is.
    ShowWindow(window, SW_MINIMIZE);
    EXPECT_TRUE(rt.Await([](const Record& rec) { return !rec.visibility.empty() && !rec.visibility.back(); }))
        << "the web view was not hidden with the window";
    ShowWindow(window, SW_RESTORE);
    EXPECT_TRUE(rt.Await([](const Record& rec) { return rec.visibility.back(); }))
        << "the web view was not shown again";

    // Moving the window tells the web view, so that its pop-ups follow.
    int moves = rt.Snapshot().parentMoves;
    SetWindowPos(window, nullptr, 10, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_TRUE(rt.Await([moves](const Record& rec) { return rec.parentMoves > moves; }));

    // What the window manager's close button sends.
    PostMessageW(window, WM_CLOSE, 0, 0);
    return true;
  });
  // runUI has returned with the session still live; start-up now shuts it down.
  EXPECT_EQ(c.Current().Screen, "live");
  c.Shutdown(20s);
  EXPECT_EQ(console->Reports(), LiveAndEnded("Anna Rossi"));
  EXPECT_EQ(stops.load(), 1);
  EXPECT_EQ(c.Current().Message, "closed_by_you");
  Record r = rt.Snapshot();
  EXPECT_EQ(r.closedControllers, 1);
  // The browser ended with the window, and its profile with it: nothing of the form
  // stays on this PC.
  EXPECT_EQ(r.browserExits, 1);
  EXPECT_FALSE(exists(r.dataFolder)) << "the profile folder was left: " << sys::Narrow(r.dataFolder);
}

// A browser that outlives the window (its processes slow to end) keeps its profile in
// use: the window leaves it, and the next start or the watchdog removes it.
TEST_F(WindowOnWebView2, AProfileStillInUseIsLeftForTheNextStart) {
  rt.Inject({.browserLingers = true});
  Serve([this] {
    if (!Loaded(1)) return false;
    PostMessageW(window, WM_CLOSE, 0, 0);
    return true;
  });
  Record r = rt.Snapshot();
  EXPECT_EQ(r.browserExits, 0);
  ASSERT_TRUE(exists(r.dataFolder + L"\\EBWebView\\Local State")) << "removed while its browser ran";
  rt.Drain();  // the browser's last object let go: its processes have ended
  removeWindowData();
  EXPECT_FALSE(exists(r.dataFolder)) << "the next start left the profile folder";

  // A folder of the user's own that bears the same name is no profile: left alone.
  ASSERT_TRUE(CreateDirectoryW(r.dataFolder.c_str(), nullptr));
  std::wstring note = r.dataFolder + L"\\appunti.txt";
  HANDLE f = CreateFileW(note.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  CloseHandle(f);
  removeWindowData();
  EXPECT_TRUE(exists(note)) << "a folder that the runtime did not make was removed";
  DeleteFileW(note.c_str());
  RemoveDirectoryW(r.dataFolder.c_str());
}

std::wstring thisProgram() {
  std::wstring exe(MAX_PATH, L'\0');
  exe.resize(GetModuleFileNameW(nullptr, exe.data(), MAX_PATH));
  return exe;
}

// Runs the current test again in a process of its own, of the program `exe` (this one
// or a copy of it), with TERVAN_WINDOW_TEST_CHILD set and its output in this test's;
// its exit code. One that has not ended within two minutes fails the test and is ended.
DWORD rerunIn(const std::wstring& exe) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::wstring cmd =
      L"\"" + exe + L"\" --gtest_filter=" + sys::Widen(std::string(info->test_suite_name()) + "." + info->name());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  SetEnvironmentVariableW(L"TERVAN_WINDOW_TEST_CHILD", L"1");
  const bool started = CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  SetEnvironmentVariableW(L"TERVAN_WINDOW_TEST_CHILD", nullptr);
  if (!started) {
    ADD_FAILURE() << "cannot start " << sys::Narrow(exe) << ": error " << GetLastError();
    return 1;
  }
  if (WaitForSingleObject(pi.hProcess, 120'000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << sys::Narrow(exe) << " did not end";
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);
  }
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

// Older builds kept the profile in roaming application data, in a folder named after
// the exe: the next start (or the watchdog) removes every such folder the runtime made
// under one of our names, and nothing else there. Not even one named as the exe that
// removes them: a copy renamed "setup.exe" shares that name with other programs. The
// removal runs in this program, in a copy of it renamed setup.exe, and in this program
// with the shell folders' record of roaming application data gone.
TEST(WindowProfile, ProfilesOlderBuildsLeftInRoamingApplicationDataAreRemoved) {
  if (std::getenv("TERVAN_WINDOW_TEST_CHILD")) {  // the renamed copy: the removal alone
    removeWindowData();
    return;
  }
  PWSTR found = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &found);
  std::string roaming = SUCCEEDED(hr) && found ? sys::Narrow(found) : std::string();
  CoTaskMemFree(found);
  ASSERT_FALSE(roaming.empty()) << "no roaming application data";
  struct row {
    const char* name;
    bool runtimes;  // made by the runtime: holds EBWebView
    bool removed;
  };
  const std::vector<row> rows = {
      {"quillo-tervan.exe", true, true},
      {"quillo-tervan-dev.exe", true, true},
      {"quillo-tervan (1).exe", true, true},
      {"Quillo-Tervan (2).EXE", true, true},
      {"quillo-tervan.exe.webview2", true, true},  // the exe lay in roaming application data
      {"window_test_windows.exe", true, false},    // this program's own name
      {"setup.exe", true, false},                  // the renamed copy's own name
      {"quillo-tervan (3).exe", false, false},     // the user's own folder
      {"quillo-tervan-appunti", true, false},      // not named after an exe
      {"altro-programma.exe", true, false},        // another program's
  };
  wchar_t temp[MAX_PATH + 1] = {};
  ASSERT_NE(GetTempPathW(MAX_PATH + 1, temp), 0u);
  const std::string renamed = sys::Join({sys::Narrow(temp), "tervan-renamed-" + std::to_string(GetCurrentProcessId())});
  ASSERT_FALSE(sys::MkdirAll(renamed, 0700));
  const std::wstring copy = sys::Widen(sys::Join({renamed, "setup.exe"}));
  ASSERT_TRUE(CopyFileW(thisProgram().c_str(), copy.c_str(), FALSE));

  struct remover {
    const char* what;
    std::function<void()> run;
  };
  // Without the shell folders' record of the folder, the shell itself is asked for it.
  auto withoutRecord = [] {
    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                            0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key),
              ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    ASSERT_EQ(RegQueryValueExW(key, L"AppData", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    std::vector<BYTE> record(size);
    ASSERT_EQ(RegQueryValueExW(key, L"AppData", nullptr, &type, record.data(), &size), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueW(key, L"AppData"), ERROR_SUCCESS);
    removeWindowData();
    EXPECT_EQ(RegSetValueExW(key, L"AppData", 0, type, record.data(), size), ERROR_SUCCESS);
    RegCloseKey(key);
  };
  for (const remover& m : std::vector<remover>{{"this program", [] { removeWindowData(); }},
                                               {"a copy renamed setup.exe", [&] { EXPECT_EQ(rerunIn(copy), 0u); }},
                                               {"this program, the shell folders holding no record", withoutRecord}}) {
    SCOPED_TRACE(m.what);
    for (const row& r : rows) {
      std::string dir = sys::Join({roaming, r.name});
      ASSERT_FALSE(sys::MkdirAll(sys::Join({dir, r.runtimes ? "EBWebView" : "appunti"}), 0700)) << r.name;
      ASSERT_FALSE(sys::WriteFile(sys::Join({dir, r.runtimes ? "EBWebView" : "appunti", "Local State"}), "{}", 0600));
    }
    m.run();
    for (const row& r : rows) {
      std::string dir = sys::Join({roaming, r.name});
      EXPECT_EQ(!sys::Lstat(dir), r.removed) << r.name;
      (void)sys::RemoveAll(dir);  // what this test made, whatever the outcome
    }
  }
  (void)sys::RemoveAll(renamed);
}

TEST_F(WindowOnWebView2, StopAndCloseFromThePageEndTheSessionAndTheLoop) {
  Serve([this] {
    if (!ToLive()) return false;
    auto stopped = Call("tervanStop");
    EXPECT_TRUE(stopped && stopped->ok && stopped->value == "null");
    if (!Shows("end")) return false;
    auto perm = Call("tervanPerm");
    EXPECT_TRUE(perm && perm->ok && perm->value == R"({"supported":false})");
    Call("tervanClose");  // the loop ends; its answer may never be evaluated
    return true;
  });
  EXPECT_EQ(console->Reports(), LiveAndEnded("Anna Rossi"));
  EXPECT_EQ(stops.load(), 1);
  EXPECT_EQ(c.Current().Message, "stopped_by_you");
}

// Every way of leaving, from the table that the WebKitGTK window runs too, as the
// runtime reports it to the host: each is refused, and the page stays and answers.
TEST_F(WindowOnWebView2, TheWindowStaysOnTheEmbeddedPage) {
  Serve([this] {
    if (!Loaded(1)) return false;
    EXPECT_FALSE(rt.Snapshot().navigations.at(0).cancelled) << "the embedded page itself was refused";
    for (const auto& a : leaving::kAttempts) {
      Record before = rt.Snapshot();
      std::wstring uri = sys::Widen(a.uri);
      if (a.newWindow)
        rt.PageOpensWindow(uri);
      else
        rt.PageNavigates(uri);
      // Answered after the host has handled the attempt: the runtime keeps their order.
      auto ready = Call("tervanReady");
      EXPECT_TRUE(ready && ready->ok && screenOf(ready->value) == "form") << a.what << ": the page no longer answers";
      Record r = rt.Snapshot();
      if (a.newWindow) {
        EXPECT_EQ(r.newWindowsHandled.size(), before.newWindowsHandled.size() + 1) << a.what;
        EXPECT_TRUE(!r.newWindowsHandled.empty() && r.newWindowsHandled.back()) << a.what << ": a window opened";
      } else {
        EXPECT_EQ(r.navigations.size(), before.navigations.size() + 1) << a.what;
        EXPECT_TRUE(r.navigations.back().uri == uri && r.navigations.back().cancelled) << a.what << ": not refused";
      }
      EXPECT_EQ(r.loads.size(), 1u) << a.what << ": another document was loaded";
    }

    // A message from another document is not a bridge call: no answer, no effect.
    uint64_t foreign = rt.Call("tervanSubmit", "[\"" + rt.Nonce() + "\",{\"name\":\"x\"}]", L"https://example.invalid/");
    uint64_t own = rt.Call("tervanPerm", "[\"" + rt.Nonce() + "\"]");
    EXPECT_TRUE(Result(own));  // answered in order, so the foreign one had its turn
    EXPECT_FALSE(rt.Snapshot().results.contains(foreign));
    EXPECT_EQ(c.Current().Screen, "form");
    PostMessageW(window, WM_CLOSE, 0, 0);
    return true;
  });
  EXPECT_EQ(console->Reports(), std::vector<std::string>{});
}

TEST_F(WindowOnWebView2, NothingIsSavedFromThePageAndNothingIsGrantedToIt) {
  Serve([this] {
    if (!Loaded(1)) return false;
    rt.PageDownloads();
    const std::vector<COREWEBVIEW2_PERMISSION_KIND> asked = {
        COREWEBVIEW2_PERMISSION_KIND_CAMERA, COREWEBVIEW2_PERMISSION_KIND_MICROPHONE,
        COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION, COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ,
        COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS};
    for (auto kind : asked) rt.PageAsksPermission(kind);
    EXPECT_TRUE(rt.Await([&](const Record& r) { return r.downloads.size() == 1 && r.permissions.size() == asked.size(); }))
        << "the download and the permission requests were not raised";
    Record r = rt.Snapshot();
    for (const auto& d : r.downloads) {
      EXPECT_TRUE(d.cancelled) << "the download went ahead";
      EXPECT_TRUE(d.handled) << "the download dialog opened";
    }
    EXPECT_EQ(r.permissions, std::vector<COREWEBVIEW2_PERMISSION_STATE>(asked.size(), COREWEBVIEW2_PERMISSION_STATE_DENY));
    PostMessageW(window, WM_CLOSE, 0, 0);
    return true;
  });
}

TEST_F(WindowOnWebView2, ABrowserThatFailsIsBroughtBackAndTheLiveSessionKeepsItsStopButton) {
  Serve([this] {
    if (!ToLive()) return false;
    struct failure {
      COREWEBVIEW2_PROCESS_FAILED_KIND kind;
      int environments;  // after recovery
    };
    int load = 1;
    for (const failure& f : std::vector<failure>{{COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, 1},
                                                 {COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, 2}}) {
      rt.Fail(f.kind);
      if (!Loaded(++load)) return false;
      Record r = rt.Snapshot();
      EXPECT_EQ(r.environments, f.environments) << f.kind;
      EXPECT_TRUE(r.loads.back().bootstrap);
      EXPECT_EQ(r.loads.back().bound, kBridge) << "the bridge did not come back with the page";
      EXPECT_EQ(r.loads.back().settings, kSettings) << f.kind;
      // The reloaded page asks for the view and gets the live one.
      EXPECT_TRUE(rt.Await([](const Record& rec) {
        return !rec.results.empty() && screenOf(rec.results.rbegin()->second.value) == "live";
      })) << f.kind;
    }
    // A helper process that ends is the runtime's own business.
    rt.Fail(COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED);
    auto stopped = Call("tervanStop");
    EXPECT_TRUE(stopped && stopped->ok);
    if (!Shows("end")) return false;
    EXPECT_EQ(rt.Snapshot().loads.size(), 3u);
    PostMessageW(window, WM_CLOSE, 0, 0);
    return true;
  });
  EXPECT_EQ(stops.load(), 1);
  EXPECT_EQ(c.Current().Message, "stopped_by_you");
}

// A busy page on a loaded PC: the runtime says "unresponsive" again and again, and the
// page must neither be reloaded (what was typed would be lost) nor end the session.
TEST_F(WindowOnWebView2, AnUnresponsivePageIsWaitedOutAndTheLiveSessionGoesOn) {
  Serve([this] {
    if (!ToLive()) return false;
    for (int i = 0; i < 10; ++i) rt.Fail(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
    if (!Settled()) return false;
    Record r = rt.Snapshot();
    EXPECT_EQ(r.loads.size(), 1u) << "the page was reloaded";
    EXPECT_EQ(r.environments, 1);
    EXPECT_EQ(c.Current().Screen, "live");
    auto stopped = Call("tervanStop");
    EXPECT_TRUE(stopped && stopped->ok);
    if (!Shows("end")) return false;
    PostMessageW(window, WM_CLOSE, 0, 0);
    return true;
  });
  EXPECT_EQ(stops.load(), 1);
  EXPECT_EQ(c.Current().Message, "stopped_by_you");
}

TEST_F(WindowOnWebView2, ARendererThatKeepsDyingEndsTheSessionAsAFailure) {
  Serve([this] {
    if (!ToLive()) return false;
    // Brought back three times; the fourth failure within the minute ends the loop.
    for (size_t load = 2; load <= 4; ++load) {
      rt.Fail(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
      if (!Loaded(load)) return false;
    }
    rt.Fail(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    return true;
  });
  EXPECT_EQ(rt.Snapshot().loads.size(), 4u);
  // The session ended with the window, and the help desk hears why: not the user's
  // choice but the window's failure.
  EXPECT_EQ(console->Reports(), (std::vector<std::string>{"create Anna Rossi", std::string("started ") + scripted::kRustDeskID,
                                                          std::string("failed ") + scripted::kRustDeskID + " window_failed"}));
  EXPECT_EQ(stops.load(), 1);
  EXPECT_EQ(c.Current().Screen, "error");
  EXPECT_EQ(c.Current().Message, "window_failed");
}

constexpr wchar_t kRowVar[] = L"TERVAN_TEST_DPI_ROW";  // "dpi width height", in the child
constexpr wchar_t kDesktop[] = L"Control Panel\\Desktop";

// Wine takes the DPI from the prefix's registry when a process starts, so each row runs
// this test again in a process of its own with the DPI set there, and the setting is put
// back afterwards. Outside Wine that setting is the user's own, and it is left alone.
// At 192 dpi the design's height is more than the screen has: the window is fitted in.
TEST_F(WindowOnWebView2, OpensAtTheDesignsSizeForTheDpiOfItsMonitor) {
  struct row {
    UINT dpi;
    int width, height;
  };
  wchar_t given[64] = {};
  if (GetEnvironmentVariableW(kRowVar, given, 64)) {
    row want{};
    ASSERT_EQ(swscanf(given, L"%u %d %d", &want.dpi, &want.width, &want.height), 3);
    Serve([&] {
      if (!Loaded(1)) return false;
      EXPECT_EQ(WindowDpi(), want.dpi) << "Wine did not take the DPI from the registry";
      std::printf("at %u dpi: ", want.dpi);
      ExpectCentredAt(want.width, want.height);
      PostMessageW(window, WM_CLOSE, 0, 0);
      return true;
    });
    return;
  }
  if (!GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) GTEST_SKIP() << "not under Wine";

  DWORD before = 0, size = sizeof before;
  bool had = RegGetValueW(HKEY_CURRENT_USER, kDesktop, L"LogPixels", RRF_RT_REG_DWORD, nullptr, &before, &size) ==
             ERROR_SUCCESS;
  struct restore {
    bool had;
    DWORD before;
    ~restore() {
      if (had)
        RegSetKeyValueW(HKEY_CURRENT_USER, kDesktop, L"LogPixels", REG_DWORD, &before, sizeof before);
      else
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kDesktop, L"LogPixels");
      SetEnvironmentVariableW(kRowVar, nullptr);
    }
  } putBack{had, before};

  const std::wstring exe = thisProgram();
  for (const row& r : std::vector<row>{{96, 440, 660}, {144, 660, 990}, {192, 880, 1320}}) {
    DWORD dpi = r.dpi;
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kDesktop, L"LogPixels", REG_DWORD, &dpi, sizeof dpi), ERROR_SUCCESS);
    SetEnvironmentVariableW(kRowVar, (std::to_wstring(r.dpi) + L" " + std::to_wstring(r.width) + L" " +
                                      std::to_wstring(r.height)).c_str());
    EXPECT_EQ(rerunIn(exe), 0u) << "at " << r.dpi << " dpi";
  }
}

// When the web-view cannot be made the user sees a message box and the host makes no
// window. A missing runtime is named by the sentence alone (under
// Wine the pinned loader finds none); any other failure adds the failing step's code,
// for the help desk.
// Reads the message box the program shows and presses OK, as the user would; its
// text, once the box has been answered (empty when none came within a minute).
class boxReader {
 public:
  boxReader()
      : t_([this] {
          for (int i = 0; i < 1200 && !done_; ++i) {
            // Read once shown: the box is made before it is set up.
            if (HWND box = FindWindowW(L"#32770", L"Quillo Tervan"); box && IsWindowVisible(box)) {
              wchar_t text[512] = {};
              GetDlgItemTextW(box, 0xFFFF, text, 512);
              shown_ = sys::Narrow(text);
              PostMessageW(box, WM_COMMAND, IDOK, 0);
              return;
            }
            std::this_thread::sleep_for(50ms);
          }
        }) {}
  ~boxReader() { Text(); }
  std::string Text() {
    done_ = true;
    if (t_.joinable()) t_.join();
    return shown_;
  }

 private:
  std::atomic<bool> done_{false};
  std::string shown_;
  std::thread t_;
};

const std::string kSentence = "Impossibile aprire la finestra di Quillo Tervan: manca il runtime WebView2.";

TEST(WindowWithoutRuntime, TellsTheUserWhatTheHelpDeskCanActOn) {
  const std::string& sentence = kSentence;
  // A step that never completes is given up after the limit (shortened here).
  auto on = [](standin::Faults f) {
    return [f] {
      Runtime::Get().Reset();
      Runtime::Get().Inject(f);
      return newWindowOn({&Runtime::Create, &Runtime::Version}, 2s);
    };
  };
  struct row {
    const char* what;
    std::function<std::unique_ptr<webView>()> make;
    std::string shown;
  };
  // Loader copies that other builds left in the state directory go; ours stays.
  auto [root, rootErr] = rustdesk::Root();
  ASSERT_FALSE(rootErr) << rootErr.text();
  std::wstring loaders = sys::Widen(root) + L"\\webview2";
  CreateDirectoryW(sys::Widen(root).c_str(), nullptr);
  CreateDirectoryW(loaders.c_str(), nullptr);
  std::wstring stale = loaders + L"\\WebView2Loader-0123456789abcdef.dll";
  HANDLE f = CreateFileW(stale.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  CloseHandle(f);

  for (const row& r : std::vector<row>{
           {"the pinned loader without a runtime", [] { return newWindow(); }, sentence},
           {"no runtime installed", on({.missing = true, .create = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)}), sentence},
           {"creation refused", on({.create = E_ACCESSDENIED}), sentence + "\nCodice: 0x80070005"},
           {"the environment fails", on({.environment = HRESULT_FROM_WIN32(ERROR_DISK_FULL)}),
            sentence + "\nCodice: 0x80070070"},
           {"the controller fails", on({.controller = E_UNEXPECTED}), sentence + "\nCodice: 0x8000FFFF"},
           {"the environment never comes", on({.withheld = standin::Withheld::environment}),
            sentence + "\nCodice: 0x800705B4"},
           {"the controller never comes", on({.withheld = standin::Withheld::controller}),
            sentence + "\nCodice: 0x800705B4"},
           {"no loader at all", [] { return newWindowOn({.failure = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)}); },
            sentence + "\nCodice: 0x80070005"}}) {
    boxReader box;
    EXPECT_EQ(r.make(), nullptr) << r.what;
    EXPECT_EQ(box.Text(), r.shown) << r.what;
    Runtime::Get().Drain();
    EXPECT_EQ(Runtime::Get().Live(), 0) << r.what << ": COM objects of the runtime still referenced";
    // The window was there, in its colour, while the runtime kept the user waiting.
    if (r.shown.ends_with("0x800705B4")) {
      EXPECT_TRUE(Runtime::Get().Snapshot().shownBeforeEnvironment) << r.what;
    }
  }
  Runtime::Get().Reset();
  // A browser that started without a web view is not seen to end: its profile is left
  // for the next start, as here.
  removeWindowData();
  EXPECT_FALSE(exists(stale)) << "an old loader copy was left";
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((loaders + L"\\WebView2Loader-*.dll").c_str(), &found);
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << "the pinned loader's own copy went too";
  if (h != INVALID_HANDLE_VALUE) FindClose(h);
}

// The web view is made, but a bridge script is never put in place, or the runtime
// refuses it: the page could not work, so the user is told and the window ends rather
// than stay empty. No session had started; the Console hears nothing.
TEST(WindowWithoutBridge, TellsTheUserAndEnds) {
  struct row {
    const char* what;
    standin::Faults faults;
    std::string shown;
  };
  for (const row& r : std::vector<row>{
           {"an install that never completes", {.withheld = standin::Withheld::script}, kSentence + "\nCodice: 0x800705B4"},
           {"an install refused", {.script = E_OUTOFMEMORY}, kSentence + "\nCodice: 0x8007000E"}}) {
    Runtime& rt = Runtime::Get();
    rt.Reset();
    rt.Inject(r.faults);
    auto console = std::make_shared<scripted::Console>("Marta");
    session::Controller c;
    c.API = console;
    boxReader box;
    EXPECT_TRUE(runUI(c, [] { return newWindowOn({&Runtime::Create, &Runtime::Version}, 2s); })) << r.what;
    EXPECT_EQ(box.Text(), r.shown) << r.what;
    Record rec = rt.Snapshot();
    EXPECT_TRUE(rec.loads.empty()) << r.what << ": a page was loaded without its bridge";
    EXPECT_EQ(rec.closedControllers, 1) << r.what;
    EXPECT_EQ(console->Reports(), std::vector<std::string>{}) << r.what;
    rt.Drain();
    EXPECT_EQ(rt.Live(), 0) << r.what << ": COM objects of the runtime still referenced";
  }
  Runtime::Get().Reset();
}

}  // namespace
}  // namespace tervan::app
