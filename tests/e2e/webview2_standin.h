#pragma once
// A stand-in WebView2 runtime for the Windows window tests: the host's seam
// (newWindowOn) is given Runtime::Create in place of the pinned loader's entry point.
// It serves the interfaces the host uses, with reference counts, and delivers every
// completion and event later, on the window's thread, as the real runtime does. It plays
// the embedded page: a document starts with the bridge scripts added before its
// navigation (as the real runtime runs them), calls tervanReady with the nonce written
// into it, and then posts what a test asks for. It records what the host sets and sends.
#include <windows.h>

#include <WebView2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/sync.h"

namespace tervan::standin {

struct Settled {
  bool ok = false;
  std::string value;  // the JSON the promise is settled with
};

// A document the page started with.
struct Load {
  std::string nonce;                // as written into it by the host
  bool bootstrap = false;           // the bridge's bootstrap ran before its first script
  std::set<std::string> bound;      // the bridge functions it had from its first script on
  std::map<std::string, bool> settings;  // in force when it was made
};

// A download the page started: what the host's handler made of it.
struct Download {
  bool cancelled = false;
  bool handled = false;  // no download dialog
};

// A completion that never comes, as reported of the runtime during start-up hangs.
enum class Withheld { none, environment, controller, script };

// How the runtime fails, for the next window; all S_OK: it starts.
struct Faults {
  bool missing = false;  // the loader finds no runtime installed
  HRESULT create = S_OK;       // returned by the call that creates the environment
  HRESULT environment = S_OK;  // reported by the environment's completion
  HRESULT controller = S_OK;   // reported by the controller's completion
  HRESULT script = S_OK;       // reported by every script install's completion
  Withheld withheld = Withheld::none;
  // The browser outlives its last controller: no BrowserProcessExited, and its profile
  // stays held until the environment is let go (as the job ends the processes).
  bool browserLingers = false;
};

struct Navigation {
  std::wstring uri;
  bool cancelled = false;
};

// Everything recorded, read under the runtime's lock.
struct Record {
  int environments = 0;  // created
  int controllers = 0;   // created
  int closedControllers = 0;
  std::wstring dataFolder;
  bool shownBeforeEnvironment = false;  // the host's window was visible when creation began
  HWND parent = nullptr;
  std::map<std::string, bool> settings;  // "devtools", "contextmenus", "accelerators", ...
  std::map<std::string, int> handlers;   // event name -> handlers registered now
  std::vector<std::string> scripts;      // added to run at document creation, in order
  std::vector<Navigation> navigations;   // every NavigationStarting raised
  std::vector<Load> loads;
  std::vector<bool> newWindowsHandled;   // one per NewWindowRequested raised
  std::vector<Download> downloads;       // one per DownloadStarting raised
  std::vector<COREWEBVIEW2_PERMISSION_STATE> permissions;  // one per PermissionRequested raised
  std::map<uint64_t, Settled> results;   // bridge calls settled by the host, by id
  std::vector<std::string> renders;      // views the host rendered into the page, in order
  std::vector<std::string> pageErrors;   // what a page would have thrown
  RECT bounds{};
  bool visible = false;
  std::vector<bool> visibility;  // every IsVisible the host set, in order
  std::optional<COREWEBVIEW2_COLOR> background;  // DefaultBackgroundColor
  int browserExits = 0;  // BrowserProcessExited raised
  int parentMoves = 0;  // NotifyParentWindowPositionChanged
  int focusMoves = 0;
};

class Runtime {
 public:
  // The one runtime of the test program.
  static Runtime& Get();
  // The entry point handed to the host, as CreateCoreWebView2EnvironmentWithOptions.
  static HRESULT STDAPICALLTYPE Create(PCWSTR browserFolder, PCWSTR dataFolder,
                                       ICoreWebView2EnvironmentOptions* options,
                                       ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);
  // As GetAvailableCoreWebView2BrowserVersionString.
  static HRESULT STDAPICALLTYPE Version(PCWSTR browserFolder, LPWSTR* version);

  // From now until Reset.
  void Inject(const Faults& f);

  // Forgets what was recorded (between tests). The stand-in's live objects stay counted.
  void Reset();
  // Whether every COM object the stand-in made has been released.
  int Live() const { return live_.load(); }

  // The page, from any thread; each acts later on the window's thread. A source left
  // empty is the current document's own.
  // A bridge call as the page's bootstrap posts it; its id, for Await on results.
  uint64_t Call(const std::string& name, const std::string& argsJson, const std::wstring& source = {});
  // A web message as given.
  void Post(const std::string& message, const std::wstring& source = {});
  // The page (a link, a script) starts a navigation, or asks for a new window.
  void PageNavigates(const std::wstring& uri);
  void PageOpensWindow(const std::wstring& uri);
  // The page starts a download, or asks for a permission (the camera, say).
  void PageDownloads();
  void PageAsksPermission(COREWEBVIEW2_PERMISSION_KIND kind);
  // A process of the browser fails.
  void Fail(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  // The nonce of the current document.
  std::string Nonce();

  // Waits until `done` holds for the record; false after `limit`.
  bool Await(const std::function<bool(const Record&)>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));
  Record Snapshot();

  // Runs what is queued for the window's thread until nothing is (the test's own
  // thread, after the host has gone).
  void Drain();

  // Internal, for the stand-in's objects.
  Faults faults();
  std::atomic<int> live_{0};
  void post(std::function<void()> fn);
  std::atomic<uint64_t> nextCallId{1000};
  template <class F>
  void record(F&& f) {
    {
      std::lock_guard l(mu_);
      f(rec_);
    }
    cv_.notify_all();
  }

 private:
  Runtime() = default;
  static LRESULT CALLBACK wndProc(HWND, UINT, WPARAM, LPARAM);
  void ensureWindow();

  Mutex mu_;
  CondVar cv_;
  Record rec_;
  Faults faults_;
  std::deque<std::function<void()>> queue_;
  HWND queueWindow_ = nullptr;
  DWORD windowThread_ = 0;
  
};

}  // namespace tervan::standin
