// The window on WebView2. The loader (WebView2Loader.dll) travels inside the exe: it is
// written to the private state directory, checked against its SHA-256 while it is held
// open against writers, and loaded from that full path, so that no DLL is ever taken
// from the exe's own folder. A build without the WebView2 SDK has no window host.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <memory>
#include <utility>
#include <optional>
#include <string>

#include "app/fatal.h"
#include "app/webview.h"
#include "sys/wide.h"

#if defined(TERVAN_WEBVIEW2)
#include <WebView2.h>

#include <atomic>
#include <functional>

#include "rustdesk/workspace.h"
#include "sys/sha256.h"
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

extern const unsigned char kWebView2Loader[];
extern const size_t kWebView2LoaderSize;
extern const char kWebView2LoaderSha256[];

namespace {

using createEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

constexpr UINT kWake = WM_APP + 1;
constexpr wchar_t kClass[] = L"QuilloTervanWindow";

struct fileHandle {
  HANDLE h = INVALID_HANDLE_VALUE;
  fileHandle() = default;
  explicit fileHandle(HANDLE v) : h(v) {}
  fileHandle(fileHandle&& o) noexcept : h(o.h) { o.h = INVALID_HANDLE_VALUE; }
  fileHandle& operator=(fileHandle&& o) noexcept {
    std::swap(h, o.h);
    return *this;
  }
  ~fileHandle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  explicit operator bool() const { return h != INVALID_HANDLE_VALUE; }
};

// Opens path for reading with writers, renamers and deleters shut out, and keeps it
// open only when its bytes are exactly the loader we carry.
fileHandle openVerified(const std::wstring& path) {
  fileHandle f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return {};
  LARGE_INTEGER size;
  if (!GetFileSizeEx(f.h, &size) || static_cast<unsigned long long>(size.QuadPart) != kWebView2LoaderSize) return {};
  std::string bytes(kWebView2LoaderSize, '\0');
  DWORD got = 0;
  if (!ReadFile(f.h, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) || got != bytes.size()) return {};
  auto hash = sys::Sha256::New();
  if (!hash) return {};
  hash->Update(bytes);
  auto digest = hash->HexDigest();
  if (!digest || *digest != kWebView2LoaderSha256) return {};
  return f;
}

bool writeLoader(const std::wstring& path) {
  fileHandle f(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return false;
  DWORD put = 0;
  return WriteFile(f.h, kWebView2Loader, static_cast<DWORD>(kWebView2LoaderSize), &put, nullptr) &&
         put == kWebView2LoaderSize;
}

// The loader's entry point, from a verified copy in the state directory; loaded once
// and kept for the life of the process.
createEnvironmentFn loadLoader() {
  static const createEnvironmentFn fn = []() -> createEnvironmentFn {
    auto [root, err] = rustdesk::Root();
    if (err) return nullptr;
    std::wstring dir = sys::Widen(root) + L"\\webview2";
    CreateDirectoryW(dir.c_str(), nullptr);  // an existing one is fine; a failure shows below
    // Named by digest, so that a newer loader never meets an older one in use.
    std::wstring path = dir + L"\\WebView2Loader-" + sys::Widen(std::string(kWebView2LoaderSha256, 16)) + L".dll";
    fileHandle held = openVerified(path);
    if (!held) {
      if (!writeLoader(path)) return nullptr;
      held = openVerified(path);
      if (!held) return nullptr;
    }
    // Its dependencies (kernel32 alone) come from the system directory only.
    HMODULE m = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!m) return nullptr;
    return reinterpret_cast<createEnvironmentFn>(
        reinterpret_cast<void*>(GetProcAddress(m, "CreateCoreWebView2EnvironmentWithOptions")));
  }();
  return fn;
}

// A COM callback object for one WebView2 handler interface.
template <class I, class... A>
class callback final : public I {
 public:
  callback(const IID& iid, std::function<HRESULT(A...)> fn) : iid_(iid), fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE Invoke(A... a) override { return fn_(a...); }

 private:
  const IID& iid_;
  std::function<HRESULT(A...)> fn_;
  std::atomic<ULONG> refs_{1};
};

// Owns one reference to a COM object made for a call, released after it.
template <class I, class... A, class F>
auto make(const IID& iid, F fn) {
  using owned = std::unique_ptr<I, void (*)(I*)>;
  return owned(new callback<I, A...>(iid, std::function<HRESULT(A...)>(std::move(fn))), [](I* p) { p->Release(); });
}

template <class T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Pumps this thread's messages until done is set or the loop is asked to quit.
void pumpUntil(const bool& done) {
  MSG m;
  while (!done) {
    BOOL r = GetMessageW(&m, nullptr, 0, 0);
    if (r <= 0) {
      if (r == 0) PostQuitMessage(static_cast<int>(m.wParam));  // leave the quit for the real loop
      return;
    }
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// Starts an asynchronous creation and pumps messages until its handler reports. The
// object made, with a reference for the caller, or none. A completion that comes after
// we stopped waiting (the loop was asked to quit) only drops what it was given.
template <class Handler, class T, class Start>
T* created(const IID& iid, Start start) {
  struct outcome {
    bool done = false;
    HRESULT hr = E_FAIL;
    T* obj = nullptr;
    ~outcome() { release(obj); }
  };
  auto out = std::make_shared<outcome>();
  auto handler = make<Handler, HRESULT, T*>(iid, [out](HRESULT hr, T* obj) {
    out->done = true;
    out->hr = hr;
    if (SUCCEEDED(hr) && obj && !out->obj) {
      obj->AddRef();
      out->obj = obj;
    }
    return S_OK;
  });
  if (FAILED(start(handler.get()))) return nullptr;
  pumpUntil(out->done);
  if (!out->done || FAILED(out->hr)) return nullptr;
  return std::exchange(out->obj, nullptr);
}

std::wstring userDataFolder() {
  // A folder named like the executable file in roaming application data, passed
  // explicitly: WebView2's own default would be beside the exe (Downloads).
  std::wstring exe(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (n == 0) return {};
    if (n < exe.size()) {
      exe.resize(n);
      break;
    }
    exe.resize(exe.size() * 2);
  }
  std::wstring name = exe.substr(exe.find_last_of(L"\\/") + 1);
  PWSTR appData = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &appData))) return {};
  std::wstring dir = std::wstring(appData) + L"\\" + name;
  CoTaskMemFree(appData);
  return dir;
}

class edgeView final : public engineBase {
 public:
  edgeView() : engineBase("s => window.chrome.webview.postMessage(s)") {}
  ~edgeView() override { Destroy(); }

  // False when the web-view cannot be made; the caller tells the user.
  bool Create(createEnvironmentFn createEnvironment) {
    std::wstring data = userDataFolder();
    if (data.empty()) return false;

    env_ = created<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, ICoreWebView2Environment>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [&](auto* done) { return createEnvironment(nullptr, data.c_str(), nullptr, done); });
    if (!env_ || !openWindow()) return false;
    ctl_ = created<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ICoreWebView2Controller>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [&](auto* done) { return env_->CreateCoreWebView2Controller(hwnd_, done); });
    if (!ctl_ || FAILED(ctl_->get_CoreWebView2(&wv_)) || !wv_) return false;

    ICoreWebView2Settings* settings = nullptr;
    if (SUCCEEDED(wv_->get_Settings(&settings)) && settings) {
      settings->put_AreDevToolsEnabled(FALSE);
      settings->put_AreDefaultContextMenusEnabled(FALSE);
      settings->Release();
    }
    auto onMessageHandler = make<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                 ICoreWebView2WebMessageReceivedEventArgs*>(
        IID_ICoreWebView2WebMessageReceivedEventHandler,
        [this, alive = alive_](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
          LPWSTR text = nullptr;
          if (*alive && SUCCEEDED(args->TryGetWebMessageAsString(&text)) && text) onMessage(sys::Narrow(text));
          CoTaskMemFree(text);
          return S_OK;
        });
    wv_->add_WebMessageReceived(onMessageHandler.get(), &messageToken_);
    fit();
    ctl_->put_IsVisible(TRUE);
    ShowWindow(hwnd_, SW_SHOW);
    UpdateWindow(hwnd_);
    focus();
    return true;
  }

  void Destroy() override {
    closeQueue();
    *alive_ = false;
    if (wv_) wv_->remove_WebMessageReceived(messageToken_);
    if (ctl_) ctl_->Close();
    release(wv_);
    release(ctl_);
    release(env_);
    if (HWND h = hwnd_.exchange(nullptr)) DestroyWindow(h);
  }

  void Run() override {
    MSG m;
    while (!terminated_ && GetMessageW(&m, nullptr, 0, 0) > 0) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }

  void SetHtml(const std::string& html) override {
    // Navigating before the bindings' scripts are in place would load a page without them.
    if (pendingScripts_ > 0) {
      pendingHtml_ = html;
      return;
    }
    if (wv_) wv_->NavigateToString(sys::Widen(html).c_str());
  }

  void Terminate() override {
    closeQueue();
    if (terminated_) return;
    terminated_ = true;
    PostQuitMessage(0);
  }

 protected:
  void addUserScript(const std::string& js) override {
    if (!wv_) return;
    auto alive = alive_;
    auto added = make<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, [this, alive](HRESULT, LPCWSTR) {
          if (*alive) scriptAdded();
          return S_OK;
        });
    ++pendingScripts_;
    if (FAILED(wv_->AddScriptToExecuteOnDocumentCreated(sys::Widen(js).c_str(), added.get()))) scriptAdded();
  }

  void evalScript(const std::string& js) override {
    if (wv_) wv_->ExecuteScript(sys::Widen(js).c_str(), nullptr);
  }

  void wake(std::shared_ptr<queue>) override {
    // A message to a window that is gone is dropped by the system.
    if (HWND h = hwnd_.load()) PostMessageW(h, kWake, 0, 0);
  }

 private:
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
      return RegisterClassExW(&wc);
    }();
    if (!cls) return false;
    // 440 x 660 at 96 dpi, scaled to the screen's, centred in the work area.
    HDC screen = GetDC(nullptr);
    int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    int w = MulDiv(440, dpi, 96), h = MulDiv(660, dpi, 96);
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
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
      case WM_SIZE:
        self->fit();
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

  void scriptAdded() {
    if (--pendingScripts_ == 0 && pendingHtml_) {
      std::string html = std::move(*pendingHtml_);
      pendingHtml_.reset();
      SetHtml(html);
    }
  }

  std::atomic<HWND> hwnd_{nullptr};  // read by wake from any thread
  ICoreWebView2Environment* env_ = nullptr;
  ICoreWebView2Controller* ctl_ = nullptr;
  ICoreWebView2* wv_ = nullptr;
  EventRegistrationToken messageToken_{};
  int pendingScripts_ = 0;
  std::optional<std::string> pendingHtml_;
  bool terminated_ = false;
  // Completion handlers may arrive after Destroy; they find this false.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<webView> newWindow() {
  // The loop and every callback live on this thread, a single-threaded apartment.
  HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  createEnvironmentFn create = loadLoader();
  if (SUCCEEDED(co) || co == RPC_E_CHANGED_MODE) {
    if (create) {
      auto w = std::make_unique<edgeView>();
      if (w->Create(create)) return w;
    }
  }
  fatal(kMissingRuntime);
  return nullptr;
}

#endif

}  // namespace tervan::app
