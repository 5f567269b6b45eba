// The window on WebView2: a Win32 window holding the runtime's web view, as the
// engine's back end. The loader it starts the runtime with (webview2_loader.h), the
// COM helpers (webview2_com.h) and the profile folder (webview2_profile.h) have files
// of their own. A build without the WebView2 SDK has no window host.
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "app/fatal.h"
#include "app/webview.h"
#include "sys/win/wide.h"

#if defined(TERVAN_WEBVIEW2)
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <vector>

#include "app/webview2.h"
#include "app/webview2_com.h"
#include "app/webview2_loader.h"
#include "app/webview2_profile.h"
#include "sys/win/syslib.h"
#endif

namespace tervan::app {

const bool kNoWindowTold = true;

namespace {
constexpr char kMissingRuntime[] = "Impossibile aprire la finestra di Quillo Tervan: manca il runtime WebView2.";
}  // namespace

#if !defined(TERVAN_WEBVIEW2)

std::unique_ptr<webView> newWindow() {
  fatal(kMissingRuntime);
  return nullptr;
}

#else

namespace {

using namespace com;

constexpr UINT kWake = WM_APP + 1;
// Posted by ProcessFailed, so that recovery never runs inside the failing web view's
// own event: wParam is the COREWEBVIEW2_PROCESS_FAILED_KIND.
constexpr UINT kRecover = WM_APP + 2;
// A renderer that dies this often within the span is not brought back again: the
// session ends as if the window had been closed.
constexpr int kMaxRecoveries = 3;
constexpr std::chrono::seconds kRecoverySpan{60};
constexpr wchar_t kClass[] = L"QuilloTervanWindow";
// Fires when the oldest bridge script still being installed has run out of time.
constexpr UINT_PTR kScriptTimer = 1;
// The page's background (its --bg), shown from the window's first moment on and by the
// web view until the page paints: no white flash, and never an empty frame.
constexpr BYTE kBackground[3] = {0x1f, 0x22, 0x26};
// How long the window, once closed, waits for its browser processes to end so that it
// can remove their profile; past it the watchdog or the next start does.
constexpr std::chrono::seconds kBrowserExitWait{5};

// With the runtime there, the failing step's code tells the help desk what went wrong
// (a folder that cannot be written, a blocked loader, ...).
std::string failureText(HRESULT hr, bool missing) {
  if (missing) return kMissingRuntime;
  char code[32];
  std::snprintf(code, sizeof code, "Codice: 0x%08lX", static_cast<unsigned long>(hr));
  return std::string(kMissingRuntime) + "\n" + code;
}

// The DPI of a monitor as the system scales it for a per-monitor aware program.
// GetDpiForMonitor exists from Windows 8.1 on; before that every monitor has the
// system's DPI.
UINT monitorDpi(HMONITOR mon) {
  using getDpiFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  static const getDpiFn getDpi = [] {
    auto fn = sys::SystemFunction<getDpiFn>("shcore.dll", "GetDpiForMonitor");
    return fn ? *fn : nullptr;
  }();
  UINT x = 0, y = 0;
  if (getDpi && SUCCEEDED(getDpi(mon, 0 /* MDT_EFFECTIVE_DPI */, &x, &y)) && x > 0) return x;
  HDC screen = GetDC(nullptr);
  int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

class edgeView final : public engineBase {
 public:
  edgeView(createEnvironmentFn create, std::chrono::milliseconds limit)
      : engineBase("s => window.chrome.webview.postMessage(s)"), create_(create), limit_(limit) {}
  ~edgeView() override { Destroy(); }

  // The failure of the step that could not be done, if any; the caller tells the user.
  HRESULT Create() {
    auto profile = profileFolder();
    if (!profile) return failureOf(profile.error(), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    profile_ = *profile;
    HRESULT hr = S_OK;
    if (!openWindow()) return lastError();
    // Shown at once, in the page's colour and with its title: the web view may take
    // seconds to come on a slow PC, and the user must see that the program started.
    ShowWindow(hwnd_, SW_SHOW);
    UpdateWindow(hwnd_);
    if (FAILED(hr = attach())) return hr;
    focus();
    return S_OK;
  }

  void Destroy() override {
    closeQueue();
    *alive_ = false;
    bool exited = false;
    ICoreWebView2Environment* env = env_;
    if (env) env->AddRef();
    bool watching = detach(&exited);
    // The window goes at once; its browser processes end after it.
    if (HWND h = hwnd_.exchange(nullptr)) {
      KillTimer(h, kScriptTimer);
      DestroyWindow(h);
    }
    if (env) {
      // The profile can go only once no browser process holds its files; the event
      // comes through this thread's messages.
      if (watching) pumpUntil(exited, std::chrono::steady_clock::now() + kBrowserExitWait);
      *exited_ = nullptr;
      withInterface<ICoreWebView2Environment5>(env, IID_ICoreWebView2Environment5, [&](ICoreWebView2Environment5* e) {
        e->remove_BrowserProcessExited(exitToken_);
      });
      env->Release();
      if (exited) (void)removeProfile(profile_);  // one still held: the watchdog's or the next start's
    }
  }

  bool GaveUp() const override { return gaveUp_; }

  void Run() override {
    MSG m;
    while (!terminated_ && GetMessageW(&m, nullptr, 0, 0) > 0) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    // The quit that Terminate posted must not stay behind for this thread: it would end
    // the next message box or window creation here at once.
    if (terminated_) PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
  }

  void SetHtml(const std::string& html) override {
    html_ = sys::Widen(html);
    navigate();
  }

  void Terminate() override {
    closeQueue();
    if (terminated_) return;
    terminated_ = true;
    PostQuitMessage(0);
  }

 protected:
  void installUserScript(const std::string& js) override { install(js); }

  void evalScript(const std::string& js) override {
    if (wv_) wv_->ExecuteScript(sys::Widen(js).c_str(), nullptr);
  }

  void wake(std::shared_ptr<queue>) override {
    // A message to a window that is gone is dropped by the system.
    if (HWND h = hwnd_.load()) PostMessageW(h, kWake, 0, 0);
  }

 private:
  // The environment, controller and web view on the window, with settings and event
  // handlers in place. Used at creation and again after the browser process died.
  HRESULT attach() {
    HRESULT hr = S_OK;
    env_ = created<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, ICoreWebView2Environment>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [&](auto* done) { return create_(nullptr, sys::Widen(profile_).c_str(), nullptr, done); }, limit_, hr);
    if (!env_) return hr;
    watchBrowserExit();
    ctl_ = created<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ICoreWebView2Controller>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [&](auto* done) { return env_->CreateCoreWebView2Controller(hwnd_, done); }, limit_, hr);
    if (!ctl_) return hr;
    withInterface<ICoreWebView2Controller2>(ctl_, IID_ICoreWebView2Controller2, [](ICoreWebView2Controller2* c) {
      c->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, kBackground[0], kBackground[1], kBackground[2]});
    });
    if (FAILED(hr = ctl_->get_CoreWebView2(&wv_))) return hr;
    if (!wv_) return E_POINTER;
    configure();
    listen();
    fit();
    ctl_->put_IsVisible(!IsIconic(hwnd_));
    return S_OK;
  }

  // The environment tells when its browser processes have all ended: only then may
  // their profile be removed. A runtime too old for it leaves that to the watchdog or
  // the next start.
  void watchBrowserExit() {
    exitWatched_ = false;
    auto flag = exited_;
    auto onExit = make<ICoreWebView2BrowserProcessExitedEventHandler, ICoreWebView2Environment*,
                       ICoreWebView2BrowserProcessExitedEventArgs*>(
        IID_ICoreWebView2BrowserProcessExitedEventHandler,
        [flag](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) {
          if (*flag) **flag = true;
          return S_OK;
        });
    withInterface<ICoreWebView2Environment5>(env_, IID_ICoreWebView2Environment5, [&](ICoreWebView2Environment5* e) {
      exitWatched_ = SUCCEEDED(e->add_BrowserProcessExited(onExit.get(), &exitToken_));
    });
  }

  // Lets go of the web view; `exited`, when given, is set once the browser processes
  // have ended. True when that will be told: closing the last web view ends them.
  bool detach(bool* exited = nullptr) {
    *exited_ = exited;
    bool ending = exited && exitWatched_ && ctl_;
    if (wv_) {
      wv_->remove_WebMessageReceived(tokens_[0]);
      wv_->remove_NavigationStarting(tokens_[1]);
      wv_->remove_NewWindowRequested(tokens_[2]);
      wv_->remove_ProcessFailed(tokens_[3]);
      wv_->remove_PermissionRequested(tokens_[4]);
      withInterface<ICoreWebView2_4>(wv_, IID_ICoreWebView2_4,
                                     [&](ICoreWebView2_4* w) { w->remove_DownloadStarting(tokens_[5]); });
    }
    if (ctl_) ctl_->Close();
    release(wv_);
    release(ctl_);
    release(env_);
    return ending;
  }

  // Before the page is loaded, so that its first field is already covered.
  void configure() {
    ICoreWebView2Settings* settings = nullptr;
    if (FAILED(wv_->get_Settings(&settings)) || !settings) return;
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    // A fixed layout: Ctrl + wheel would only break it; link targets and alert boxes
    // have no place in it either.
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreDefaultScriptDialogsEnabled(FALSE);
    // F5 would reload the form and lose what was typed; Ctrl+P would print it. Runtimes
    // older than a setting keep its default: nothing else to do there.
    withInterface<ICoreWebView2Settings3>(settings, IID_ICoreWebView2Settings3, [](ICoreWebView2Settings3* s) {
      s->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    });
    // The form's name, company and phone must not stay in the profile for the next
    // visitor of this PC to be offered.
    withInterface<ICoreWebView2Settings4>(settings, IID_ICoreWebView2Settings4, [](ICoreWebView2Settings4* s) {
      s->put_IsGeneralAutofillEnabled(FALSE);
      s->put_IsPasswordAutosaveEnabled(FALSE);
    });
    settings->Release();
  }

  void listen() {
    auto alive = alive_;
    auto onMsg = handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2WebMessageReceivedEventArgs>(
        IID_ICoreWebView2WebMessageReceivedEventHandler,
        [this, alive](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
          if (!*alive || !args) return S_OK;
          LPWSTR src = nullptr;
          if (FAILED(args->get_Source(&src)) || !fromPage(sys::Narrow(taken(src)))) return S_OK;
          LPWSTR text = nullptr;
          if (SUCCEEDED(args->TryGetWebMessageAsString(&text)) && text) {
            std::string msg = sys::Narrow(text);
            CoTaskMemFree(text);
            onMessage(msg);
          }
          return S_OK;
        });
    auto onNavigation = handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2NavigationStartingEventArgs>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [this, alive](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
          if (*alive && args) navigationStarting(args);
          return S_OK;
        });
    auto onNewWindow = handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2NewWindowRequestedEventArgs>(
        IID_ICoreWebView2NewWindowRequestedEventHandler,
        [this, alive](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
          // Handled without a new web view: no window opens, not even in a browser.
          if (args && !(*alive && newWindowAllowed(args))) args->put_Handled(TRUE);
          return S_OK;
        });
    auto onFailure = handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2ProcessFailedEventArgs>(
        IID_ICoreWebView2ProcessFailedEventHandler,
        [this, alive](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
          COREWEBVIEW2_PROCESS_FAILED_KIND kind;
          if (*alive && args && SUCCEEDED(args->get_ProcessFailedKind(&kind)))
            if (HWND h = hwnd_.load()) PostMessageW(h, kRecover, static_cast<WPARAM>(kind), 0);
          return S_OK;
        });
    // Nothing the page might ask for is granted: it needs no camera, place or clipboard.
    auto onPermission = handler<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2PermissionRequestedEventArgs>(
        IID_ICoreWebView2PermissionRequestedEventHandler,
        [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
          if (args) args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
          return S_OK;
        });
    // Nor is anything saved to the user's disk from it, and no download dialog opens.
    auto onDownload = handler<ICoreWebView2DownloadStartingEventHandler, ICoreWebView2DownloadStartingEventArgs>(
        IID_ICoreWebView2DownloadStartingEventHandler,
        [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
          if (args) {
            args->put_Cancel(TRUE);
            args->put_Handled(TRUE);
          }
          return S_OK;
        });
    wv_->add_WebMessageReceived(onMsg.get(), &tokens_[0]);
    wv_->add_NavigationStarting(onNavigation.get(), &tokens_[1]);
    wv_->add_NewWindowRequested(onNewWindow.get(), &tokens_[2]);
    wv_->add_ProcessFailed(onFailure.get(), &tokens_[3]);
    wv_->add_PermissionRequested(onPermission.get(), &tokens_[4]);
    withInterface<ICoreWebView2_4>(wv_, IID_ICoreWebView2_4,
                                   [&](ICoreWebView2_4* w) { w->add_DownloadStarting(onDownload.get(), &tokens_[5]); });
  }

  void navigationStarting(ICoreWebView2NavigationStartingEventArgs* args) {
    UINT64 id = 0;
    args->get_NavigationId(&id);
    LPWSTR uri = nullptr;
    std::string to = SUCCEEDED(args->get_Uri(&uri)) ? sys::Narrow(taken(uri)) : std::string();
    if (!allowNavigation({.uri = to, .id = id})) args->put_Cancel(TRUE);
  }

  bool newWindowAllowed(ICoreWebView2NewWindowRequestedEventArgs* args) {
    LPWSTR uri = nullptr;
    std::string to = SUCCEEDED(args->get_Uri(&uri)) ? sys::Narrow(taken(uri)) : std::string();
    return allowNavigation({.uri = to, .newWindow = true});
  }

  // Loads the page once every bridge script is in place: a page loaded before them
  // would have no bridge.
  void navigate() {
    if (html_.empty() || !wv_) return;
    if (!pending_.empty()) {
      navigatePending_ = true;
      return;
    }
    navigatePending_ = false;
    expectPage();
    if (FAILED(wv_->NavigateToString(html_.c_str()))) expectPage(false);
  }

  // Each bridge script must be in place within the limit: a page loaded without it
  // would have no bridge, and one never loaded leaves the window empty for good.
  void install(const std::string& js) {
    if (!wv_) return;
    auto alive = alive_;
    unsigned id = ++installs_;
    auto added = make<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
        [this, alive, id](HRESULT hr, LPCWSTR) {
          // A completion from a web view already replaced counts for nothing.
          if (*alive && pendingAt(id) != pending_.end()) scriptAdded(id, hr);
          return S_OK;
        });
    pending_.emplace_back(id, std::chrono::steady_clock::now() + limit_);
    armScriptTimer();
    if (HRESULT hr = wv_->AddScriptToExecuteOnDocumentCreated(sys::Widen(js).c_str(), added.get()); FAILED(hr))
      scriptAdded(id, hr);
  }

  // Scripts being installed, by number, with the time by which each must be in place.
  using pendingList = std::vector<std::pair<unsigned, std::chrono::steady_clock::time_point>>;

  pendingList::iterator pendingAt(unsigned id) {
    return std::find_if(pending_.begin(), pending_.end(), [id](const auto& p) { return p.first == id; });
  }

  void scriptAdded(unsigned id, HRESULT hr) {
    if (auto at = pendingAt(id); at != pending_.end()) pending_.erase(at);
    if (FAILED(hr)) return giveUp(hr);
    armScriptTimer();
    if (pending_.empty() && navigatePending_) navigate();
  }

  // Set to fire when the oldest script still pending runs out of time. Every install
  // gets the same limit, so the oldest is the first in the list.
  void armScriptTimer() {
    HWND h = hwnd_.load();
    if (!h) return;
    if (pending_.empty()) return void(KillTimer(h, kScriptTimer));
    auto left = std::chrono::ceil<std::chrono::milliseconds>(pending_.front().second - std::chrono::steady_clock::now());
    SetTimer(h, kScriptTimer, static_cast<UINT>(std::max<long long>(left.count(), USER_TIMER_MINIMUM)), nullptr);
  }

  void scriptTimer() {
    if (!pending_.empty() && pending_.front().second <= std::chrono::steady_clock::now()) return giveUp(kTimedOut);
    armScriptTimer();
  }

  // The window cannot show the page: the user is told, with the code of what failed,
  // and the loop ends, the session with it.
  void giveUp(HRESULT hr) {
    if (gaveUp_ || terminated_) return;
    gaveUp_ = true;
    pending_.clear();
    if (HWND h = hwnd_.load()) KillTimer(h, kScriptTimer);
    fatal(failureText(hr, false));
    Terminate();
  }

  // After a process of the browser died. The page asks for the current view when it
  // starts, so a reloaded page shows the session as it is (a live one keeps its stop
  // button). A renderer that keeps dying ends the session as closing the window does.
  void recover(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    bool browser = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    // An unresponsive renderer is still there: the runtime says so again every few
    // seconds while the page is busy or the PC is loaded, and the page comes back by
    // itself. Reloading would lose what was typed, and counting it would end a live
    // session on a slow PC. The runtime restarts its other helper processes itself.
    if (!browser && kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) return;
    if (terminated_ || gaveUp_) return;
    auto now = std::chrono::steady_clock::now();
    while (!recoveries_.empty() && now - recoveries_.front() > kRecoverySpan) recoveries_.pop_front();
    if (static_cast<int>(recoveries_.size()) >= kMaxRecoveries) {
      // It cannot keep a page up: the session cannot be seen or stopped here any more.
      gaveUp_ = true;
      return Terminate();
    }
    recoveries_.push_back(now);
    if (browser) {
      // The web view is gone with its browser: a new one, with the bridge again.
      detach();
      pending_.clear();
      if (HRESULT hr = attach(); FAILED(hr)) return giveUp(hr);
      for (const auto& js : userScripts()) install(js);
      focus();
    }
    navigate();
  }

  bool openWindow() {
    static const ATOM cls = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = wndProc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW, in its wide form;
      // The exe's own icon (resource 1) in the title bar, the taskbar and Alt+Tab.
      wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(1));
      wc.hIconSm = static_cast<HICON>(LoadImageW(wc.hInstance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                 GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
      wc.lpszClassName = kClass;
      wc.hbrBackground = CreateSolidBrush(RGB(kBackground[0], kBackground[1], kBackground[2]));
      return RegisterClassExW(&wc);
    }();
    if (!cls) return false;
    // 440 x 660 at 96 dpi, centred in the work area of the monitor it opens on and
    // scaled to that monitor's DPI (per-monitor aware: the system DPI, fixed at sign-in,
    // may be another monitor's).
    HMONITOR mon = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (mon && GetMonitorInfoW(mon, &mi)) area = mi.rcWork;
    UINT dpi = mon ? monitorDpi(mon) : 96;
    int w = MulDiv(440, static_cast<int>(dpi), 96), h = MulDiv(660, static_cast<int>(dpi), 96);
    // On a small screen at a high DPI that size may not fit: a window taller than the
    // work area would open with its title bar out of reach, so it is fitted inside.
    w = std::min(w, static_cast<int>(area.right - area.left));
    h = std::min(h, static_cast<int>(area.bottom - area.top));
    int x = area.left + (area.right - area.left - w) / 2, y = area.top + (area.bottom - area.top - h) / 2;
    HWND hwnd = CreateWindowExW(0, kClass, L"Quillo Tervan", WS_OVERLAPPEDWINDOW, x, y, w, h, nullptr, nullptr,
                                GetModuleHandleW(nullptr), this);
    hwnd_ = hwnd;
    return hwnd != nullptr;
  }

  static LRESULT CALLBACK wndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE)
      SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
    auto* self = reinterpret_cast<edgeView*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
    switch (msg) {
      case kWake:
        self->dispatchQueue()->Drain();
        return 0;
      case kRecover:
        self->recover(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(wp));
        return 0;
      case WM_SIZE:
        // Minimised, the page needs no drawing and the runtime can save its work.
        if (self->ctl_) self->ctl_->put_IsVisible(wp != SIZE_MINIMIZED);
        self->fit();
        return 0;
      case WM_TIMER:
        if (wp == kScriptTimer) self->scriptTimer();
        return 0;
      case WM_MOVE:
        // Pop-ups of the page (input method, autofill) follow the window.
        if (self->ctl_) self->ctl_->NotifyParentWindowPositionChanged();
        return 0;
      case WM_ACTIVATE:
        if (LOWORD(wp) != WA_INACTIVE) self->focus();
        return 0;
      case WM_DPICHANGED: {
        const RECT* r = reinterpret_cast<const RECT*>(lp);
        SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_CLOSE:
        // Like tervanClose: the loop ends and the host destroys the window.
        self->Terminate();
        return 0;
      case WM_NCDESTROY:
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  void fit() {
    HWND h = hwnd_.load();
    if (!ctl_ || !h) return;
    RECT r;
    GetClientRect(h, &r);
    ctl_->put_Bounds(r);
  }

  void focus() {
    if (ctl_) ctl_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

  const createEnvironmentFn create_;
  const std::chrono::milliseconds limit_;  // for each creation and script install
  std::string profile_;  // the runtime's user data folder
  std::atomic<HWND> hwnd_{nullptr};  // read by wake from any thread
  ICoreWebView2Environment* env_ = nullptr;
  ICoreWebView2Controller* ctl_ = nullptr;
  ICoreWebView2* wv_ = nullptr;
  EventRegistrationToken tokens_[6]{};
  pendingList pending_;
  unsigned installs_ = 0;
  EventRegistrationToken exitToken_{};
  bool exitWatched_ = false;
  // Where BrowserProcessExited reports, while the window waits for it.
  std::shared_ptr<bool*> exited_{new bool*(nullptr)};  // not make_shared: see alive_
  bool gaveUp_ = false;
  std::wstring html_;
  bool navigatePending_ = false;
  std::deque<std::chrono::steady_clock::time_point> recoveries_;
  bool terminated_ = false;
  // Completion handlers may arrive after Destroy; they find this false.
  // Not made with make_shared: its control block compares type_info, and an out-of-line
  // copy of that comparison in this file collides with libstdc++'s own when the release
  // exe links statically (mingw-w64 GCC 12 in C++23 mode).
  std::shared_ptr<bool> alive_{new bool(true)};
};

}  // namespace

namespace {

// Whether the loader finds no runtime on this PC. Unknown without the loader itself.
bool runtimeMissing(availableVersionFn version) {
  if (!version) return false;
  LPWSTR found = nullptr;
  HRESULT hr = version(nullptr, &found);
  bool none = FAILED(hr) || !found || !*found;
  CoTaskMemFree(found);
  return none;
}

}  // namespace

std::unique_ptr<webView> newWindowOn(const runtimeLoader& loader, std::chrono::milliseconds limit) {
  HRESULT hr = loader.create ? S_OK : FAILED(loader.failure) ? loader.failure : E_NOINTERFACE;
  // The loop and every callback live on this thread, a single-threaded apartment. One
  // already made multi-threaded shows as the runtime's own failure below.
  HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(co) && co != RPC_E_CHANGED_MODE && SUCCEEDED(hr)) hr = co;
  if (SUCCEEDED(hr)) {
    auto w = std::make_unique<edgeView>(loader.create, limit);
    if (SUCCEEDED(hr = w->Create())) return w;
  }
  fatal(failureText(hr, runtimeMissing(loader.version)));
  return nullptr;
}

std::unique_ptr<webView> newWindow() { return newWindowOn(loadLoader()); }

#endif

}  // namespace tervan::app
