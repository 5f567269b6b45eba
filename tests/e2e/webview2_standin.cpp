/*
 * Plays the WebView2 runtime inside the process: COM objects answer the host's calls, note them in
 * a record and raise the events a page or browser would cause. The host goes from Runtime::Create
 * to an environment, from there to a controller and from that to its web view. Completions, and
 * the page actions a test asks for, go into one queue, which a message-only window on the thread
 * that called Create works off one function per message. So they arrive while that thread pumps
 * messages or calls Drain. Tests set faults beforehand and read the record afterwards; the queue,
 * faults and record share one lock, which is not held while queued functions run.
 */
#include "webview2_standin.h"

#include <objbase.h>

#include <utility>

#include "base/sync.h"
#include "sys/win/wide.h"
#include "webview2_stubs.h"

namespace tervan::standin {

namespace {

// Wakes the queue window to run one queued function. The message carries no data, since the
// function itself waits in queue_.
constexpr UINT kRun = WM_APP + 0x31;

// The caller owns the result and frees it with CoTaskMemFree, as COM out strings require. The
// extra element is the terminator: "abc" takes four wchar_t. Null if the allocation fails.
LPWSTR copy(const std::wstring& s) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (out) std::copy(s.c_str(), s.c_str() + s.size() + 1, out);
  return out;
}

// IUnknown for a stand-in object, counted in the runtime's live objects.
template <class Base, const IID*... iids>
class counted : public Base {
 public:
  // Constructor and destructor keep live_ in step, so an object the host forgot to release shows
  // as a count that does not go back down.
  counted() { ++Runtime::Get().live_; }
  counted(const counted&) = delete;
  counted& operator=(const counted&) = delete;
  virtual ~counted() { --Runtime::Get().live_; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // True for IUnknown or any IID in the pack. One Base pointer serves them all, which relies on
    // the listed interfaces forming a single inheritance chain.
    if (!IsEqualIID(riid, IID_IUnknown) && !(IsEqualIID(riid, *iids) || ...)) return E_NOINTERFACE;
    *out = static_cast<Base*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local, because refs_ is gone once the object has deleted itself.
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 private:
  // An object is born with one reference, owned by whoever wrote new. That is why new objects go
  // into a ref with add set to false: adding another would leave the count at 1 after the last ref
  // has gone.
  std::atomic<ULONG> refs_{1};
};

// A reference held for a while.
template <class T>
struct ref {
  T* p = nullptr;
  ref() = default;
  // By default takes a reference of its own; with add false it adopts one the caller already
  // holds.
  explicit ref(T* v, bool add = true) : p(v) {
    if (p && add) p->AddRef();
  }
  ref(const ref& o) : ref(o.p) {}
  // Takes its argument by value, so the new reference exists before the old one is released at the
  // closing brace. Assigning a ref to itself therefore cannot drop the last reference.
  ref& operator=(ref o) {
    std::swap(p, o.p);
    return *this;
  }
  ~ref() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// Event handlers registered for one event, by token; the runtime's record counts them.
template <class Handler>
struct handlers {
  explicit handlers(const char* event) : event(event) {}
  const char* event;
  std::vector<std::pair<int64_t, ref<Handler>>> list;
  // Tokens start at 1 and are not reused, even after clear, so an old token cannot remove a later
  // handler.
  int64_t next = 1;
  HRESULT add(Handler* h, EventRegistrationToken* token) {
    if (!h || !token) return E_POINTER;
    token->value = next++;
    list.emplace_back(token->value, ref<Handler>(h));
    count();
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    // An unknown token removes nothing and still reports success.
    std::erase_if(list, [&](const auto& e) { return e.first == token.value; });
    count();
    return S_OK;
  }
  void clear() {
    list.clear();
    count();
  }
  void count() {
    // Stores the present number under the event's name, not a running total. The name is the key
    // for the whole runtime, so with two web views the last change wins.
    Runtime::Get().record([&](Record& r) { r.handlers[event] = static_cast<int>(list.size()); });
  }
  template <class Sender, class Args>
  void raise(Sender* sender, Args* args) {
    auto copyOf = list;  // a handler may remove itself
    // The copied refs keep each handler alive through its call. A handler that an earlier one
    // removes during this round is still called once.
    for (auto& [token, h] : copyOf) h->Invoke(sender, args);
  }
};

// Each setter writes twice: into values, which a navigation copies into its Load, and into the
// runtime's record, which shows the latest setting at once. Comparing the two tells whether a
// setting was made before the page loaded.
class settings final : public counted<settingsStub, &IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2,
                                      &IID_ICoreWebView2Settings3, &IID_ICoreWebView2Settings4> {
 public:
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return set("zoom", v); }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return set("statusbar", v); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL v) override { return set("scriptdialogs", v); }
  HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL v) override { return set("autofill", v); }
  HRESULT STDMETHODCALLTYPE put_IsPasswordAutosaveEnabled(BOOL v) override { return set("passwords", v); }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return set("devtools", v); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override { return set("contextmenus", v); }
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL v) override { return set("accelerators", v); }
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL v) override { return set("script", v); }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override { return set("webmessage", v); }

  std::map<std::string, bool> values;  // of this web view; window's thread only

 private:
  HRESULT set(const char* name, BOOL v) {
    values[name] = v != FALSE;
    Runtime::Get().record([&](Record& r) { r.settings[name] = v != FALSE; });
    return S_OK;
  }
};

// Sender address and text of one page message. Each getter hands out a fresh copy for the caller
// to free.
class messageArgs final : public counted<messageArgsStub, &IID_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  messageArgs(std::wstring source, std::wstring text) : source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return give(source_, out); }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override { return give(text_, out); }

 private:
  static HRESULT give(const std::wstring& s, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = copy(s);
    return S_OK;
  }
  std::wstring source_, text_;
};

// Carries the address to the host and its verdict back: navigate reads cancel once the handlers
// have returned. If several handlers set it, the last one decides.
class navigationArgs final : public counted<navigationArgsStub, &IID_ICoreWebView2NavigationStartingEventArgs> {
 public:
  navigationArgs(std::wstring uri, UINT64 id) : uri_(std::move(uri)), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    if (!out) return E_POINTER;
    *out = copy(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
    if (!out) return E_POINTER;
    *out = id_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    cancel = v != FALSE;
    return S_OK;
  }
  bool cancel = false;

 private:
  std::wstring uri_;
  UINT64 id_;
};

// handled stays false unless a handler sets it, so a request nobody dealt with is recorded as
// unhandled.
class newWindowArgs final : public counted<newWindowArgsStub, &IID_ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit newWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    if (!out) return E_POINTER;
    *out = copy(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    handled = v != FALSE;
    return S_OK;
  }
  bool handled = false;

 private:
  std::wstring uri_;
};

class downloadArgs final : public counted<downloadArgsStub, &IID_ICoreWebView2DownloadStartingEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    done.cancelled = v != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    done.handled = v != FALSE;
    return S_OK;
  }
  Download done;
};

// The state starts as DEFAULT, so a request that no handler decided can be told from one that was
// allowed or denied.
class permissionArgs final : public counted<permissionArgsStub, &IID_ICoreWebView2PermissionRequestedEventArgs> {
 public:
  explicit permissionArgs(COREWEBVIEW2_PERMISSION_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* out) override {
    if (!out) return E_POINTER;
    *out = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE v) override {
    state = v;
    return S_OK;
  }
  COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;

 private:
  COREWEBVIEW2_PERMISSION_KIND kind_;
};

class failureArgs final : public counted<failureArgsStub, &IID_ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit failureArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
    if (!out) return E_POINTER;
    *out = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// What the bridge script binds: window.__tervan.bind("name");
std::optional<std::string> boundName(const std::string& script) {
  // For window.__tervan.bind("save"); the head is 22 characters long and the closing quote is at
  // 26, so the name is the 4 characters from 22, save. Without the head at the very start or
  // without a closing quote there is no name.
  static const std::string head = "window.__tervan.bind(\"";
  if (!script.starts_with(head)) return std::nullopt;
  auto end = script.find('"', head.size());
  if (end == std::string::npos) return std::nullopt;
  return script.substr(head.size(), end - head.size());
}

// Recognises the script that creates window.__tervan. It searches the whole text, as other code
// may come before the definition.
bool isBootstrap(const std::string& script) {
  return script.find("Object.defineProperty(window, '__tervan'") != std::string::npos;
}

// Reads the value out of the page's own source: const NONCE = 'abc' gives abc. Empty if the marker
// or its closing quote is missing.
std::string nonceIn(const std::string& html) {
  static const std::string head = "const NONCE = '";
  auto at = html.find(head);
  if (at == std::string::npos) return {};
  auto end = html.find('\'', at + head.size());
  return end == std::string::npos ? std::string() : html.substr(at + head.size(), end - at - head.size());
}

// The web view and the page it shows. Window's thread only.
class webView final : public counted<webViewStub, &IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_3,
                                     &IID_ICoreWebView2_4> {
 public:
  webView() : settings_(new settings, false) {}

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    if (!out) return E_POINTER;
    if (dead_) return E_FAIL;
    // The caller gets a reference of its own to release, besides the one settings_ holds.
    settings_->AddRef();
    *out = settings_.p;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    if (!out) return E_POINTER;
    *out = copy(source_);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR js, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    if (!js) return E_INVALIDARG;
    if (dead_) return E_FAIL;
    std::string s = sys::Narrow(js);
    Runtime::Get().record([&](Record& r) { r.scripts.push_back(s); });
    Faults f = Runtime::Get().faults();
    // The script is on record as requested, but its completion does not come and it does not take
    // effect, so a host that waits for it keeps waiting.
    if (f.withheld == Withheld::script) return S_OK;
    // In effect only once added, which takes longer than a navigation takes to start:
    // a page navigated to before the completion has arrived starts without it.
    Runtime::Get().post([self = ref(this), h = ref(done), s, failure = f.script] {
      // Queued a second time from inside the queue, so it lands behind whatever was queued
      // meanwhile. If the host adds a script and navigates right after, the queue is first [outer,
      // navigate], then [navigate, inner]: the page loads before the script is in scripts_.
      Runtime::Get().post([self, h, s, failure] {
        if (FAILED(failure)) return void(h ? h->Invoke(failure, nullptr) : S_OK);
        self->scripts_.push_back(s);
        // The script's id is its position counted from 1, so the first one added gets "1". The
        // string lives only for the length of the call.
        if (h) h->Invoke(S_OK, std::to_wstring(self->scripts_.size()).c_str());
      });
    });
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR js, ICoreWebView2ExecuteScriptCompletedHandler* done) override {
    if (!js) return E_INVALIDARG;
    if (dead_) return E_FAIL;
    // Evaluated within the call, so its effect is on record when ExecuteScript returns; the
    // completion alone comes later, with "null" as its result.
    evaluate(sys::Narrow(js));
    if (done) Runtime::Get().post([h = ref(done)] { h->Invoke(S_OK, L"null"); });
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    if (!html) return E_INVALIDARG;
    if (dead_) return E_FAIL;
    // Copied, since the host's string need only last for this call while the navigation runs from
    // the queue. The queued function owns the copy that navigate gets a pointer to.
    std::string page = sys::Narrow(html);
    Runtime::Get().post([self = ref(this), page] { self->navigate(L"data:text/html;charset=utf-8,tervan-page", &page); });
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return messages_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken t) override { return messages_.remove(t); }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return navigations_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken t) override {
    return navigations_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return newWindows_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken t) override {
    return newWindows_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* t) override {
    return failures_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken t) override { return failures_.remove(t); }
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* h,
                                                 EventRegistrationToken* t) override {
    return downloads_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken t) override { return downloads_.remove(t); }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* h,
                                                    EventRegistrationToken* t) override {
    return permissions_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken t) override {
    return permissions_.remove(t);
  }

  // Ends with its controller: handlers let go, as the runtime does.
  void close() {
    // Set before the handlers go, so a navigation still queued with its own reference to this view
    // finds it dead and does nothing.
    dead_ = true;
    messages_.clear();
    navigations_.clear();
    newWindows_.clear();
    failures_.clear();
    downloads_.clear();
    permissions_.clear();
  }

  // A navigation; `html` is set for the host's own NavigateToString.
  void navigate(const std::wstring& uri, const std::string* html) {
    if (dead_) return;
    ref<navigationArgs> args(new navigationArgs(uri, ++navigationId_), false);
    // Handlers run inside this call, so their verdict stands when it returns. A cancelled
    // navigation is recorded but leaves the address, bound names and nonce of the present page as
    // they were.
    navigations_.raise(this, args.p);
    bool cancelled = args->cancel;
    Runtime::Get().record([&](Record& r) { r.navigations.push_back({uri, cancelled}); });
    if (cancelled) return;
    // The document is made: the scripts added so far run first, then the page's own.
    Load load;
    // Order counts: a binding takes effect only if the bootstrap came earlier. With scripts [bind
    // a, bootstrap, bind b] the page knows b but not a.
    for (const auto& s : scripts_) {
      if (isBootstrap(s)) load.bootstrap = true;
      if (auto name = boundName(s); name && load.bootstrap) load.bound.insert(*name);
    }
    load.nonce = html ? nonceIn(*html) : std::string();
    source_ = uri;
    bound_ = load.bound;
    nonce_ = load.nonce;
    // A copy of the settings as they are now; later changes do not reach this Load.
    load.settings = settings_->values;
    // Recorded before the page makes its first call, so whoever sees that call arrive can already
    // read this load's nonce.
    Runtime::Get().record([&](Record& r) { r.loads.push_back(load); });
    // The page starts by asking for the current view.
    if (html) call("tervanReady", "[\"" + nonce_ + "\"]", ++Runtime::Get().nextCallId, {});
  }

  // A call of a bridge function, as the page's script makes it.
  void call(const std::string& name, const std::string& args, uint64_t id, const std::wstring& source) {
    // A missing binding is an error in the page's script and sends the host nothing, so it goes
    // into pageErrors.
    if (!bound_.contains(name)) {
      Runtime::Get().record([&](Record& r) { r.pageErrors.push_back(name + " is not a function"); });
      return;
    }
    // The arguments are JSON text that travels as a string inside another JSON object, so quotes
    // and backslashes need escaping. With id 7 and arguments ["x"] the message ends in
    // "args":"[\"x\"]"}.
    std::string quoted;
    for (char c : args) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    post("{\"id\":" + std::to_string(id) + ",\"name\":\"" + name + "\",\"args\":\"" + quoted + "\"}", source);
  }

  void post(const std::string& message, const std::wstring& source) {
    if (dead_) return;
    // An empty source means the page's own address; any other lets a test send a message that
    // claims to come from elsewhere.
    ref<messageArgs> args(new messageArgs(source.empty() ? source_ : source, sys::Widen(message)), false);
    messages_.raise(this, args.p);
  }

  void openWindow(const std::wstring& uri) {
    ref<newWindowArgs> args(new newWindowArgs(uri), false);
    newWindows_.raise(this, args.p);
    // Read after the handlers have returned, so it is the host's final answer. Downloads and
    // permissions below follow the same pattern: raise, read, record.
    bool handled = args->handled;
    Runtime::Get().record([&](Record& r) { r.newWindowsHandled.push_back(handled); });
  }

  void download() {
    ref<downloadArgs> args(new downloadArgs, false);
    downloads_.raise(this, args.p);
    Download done = args->done;
    Runtime::Get().record([&](Record& r) { r.downloads.push_back(done); });
  }

  void askPermission(COREWEBVIEW2_PERMISSION_KIND kind) {
    ref<permissionArgs> args(new permissionArgs(kind), false);
    permissions_.raise(this, args.p);
    auto state = args->state;
    Runtime::Get().record([&](Record& r) { r.permissions.push_back(state); });
  }

  void fail(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    // Marked dead before the handlers hear of it, so a handler that turns to this view for
    // settings, scripts or a navigation gets E_FAIL.
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) dead_ = true;
    // The document is gone with its renderer (and the browser); other helpers leave it.
    if (dead_ || kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) bound_.clear();
    ref<failureArgs> args(new failureArgs(kind), false);
    failures_.raise(this, args.p);
  }

  const std::string& nonce() const { return nonce_; }

 private:
  // What the host evaluates: a settled call, a view, or the bridge's own scripts.
  void evaluate(const std::string& js) {
    static const std::string settle = "window.__tervan.settle(", render = "window.tervanRender(";
    if (js.starts_with(settle)) {
      // Only the first two commas split the call, since the value may hold commas itself.
      // settle(7,true,{"a":1,"b":2}); gives id 7, true and {"a":1,"b":2}.
      size_t a = js.find(',', settle.size());
      size_t b = a == std::string::npos ? a : js.find(',', a + 1);
      // Searched from the end, so a ");" inside the value does not cut it short.
      size_t end = js.rfind(");");
      // A call without both commas or without its end is ignored, leaving no result for its id.
      if (b == std::string::npos || end == std::string::npos || end < b) return;
      uint64_t id = std::stoull(js.substr(settle.size(), a - settle.size()));
      Settled s{js.substr(a + 1, b - a - 1) == "true", js.substr(b + 1, end - b - 1)};
      Runtime::Get().record([&](Record& r) { r.results[id] = s; });
    } else if (js.starts_with(render)) {
      size_t end = js.rfind(");");
      if (end == std::string::npos) return;
      std::string view = js.substr(render.size(), end - render.size());
      Runtime::Get().record([&](Record& r) { r.renders.push_back(view); });
    }
  }

  ref<settings> settings_;
  std::vector<std::string> scripts_;
  handlers<ICoreWebView2WebMessageReceivedEventHandler> messages_{"WebMessageReceived"};
  handlers<ICoreWebView2NavigationStartingEventHandler> navigations_{"NavigationStarting"};
  handlers<ICoreWebView2NewWindowRequestedEventHandler> newWindows_{"NewWindowRequested"};
  handlers<ICoreWebView2ProcessFailedEventHandler> failures_{"ProcessFailed"};
  handlers<ICoreWebView2DownloadStartingEventHandler> downloads_{"DownloadStarting"};
  handlers<ICoreWebView2PermissionRequestedEventHandler> permissions_{"PermissionRequested"};
  UINT64 navigationId_ = 0;
  std::wstring source_ = L"about:blank";
  // The functions the present document can call. Each navigation that goes through replaces the
  // set, and losing the renderer empties it.
  std::set<std::string> bound_;
  std::string nonce_;
  bool dead_ = false;
};

webView* g_current = nullptr;  // the web view the page lives in; window's thread only

// Declared ahead because controller::Close needs it, while its body needs the complete environment
// class further down.
void controllerClosed(ICoreWebView2Environment* env);

class controller final
    : public counted<controllerStub, &IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2> {
 public:
  // Adopts the new view and adds a reference to the environment, which therefore outlives its
  // controllers. The environment only counts them, so no cycle of references arises. The newest
  // controller's view becomes the current one.
  explicit controller(ICoreWebView2Environment* env) : view_(new webView, false), env_(env) { g_current = view_.p; }
  ~controller() override {
    // Cleared only if it is still this controller's view, so an older controller that ends late
    // does not take the page away from a newer one. g_current holds no reference, so leaving it
    // set would leave it dangling.
    if (g_current == view_.p) g_current = nullptr;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    if (!out) return E_POINTER;
    if (!view_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    view_->AddRef();
    *out = view_.p;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    Runtime::Get().record([&](Record& rec) { rec.bounds = r; });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    // visible is the last state, visibility the whole sequence, from which a test can see a brief
    // hide or show.
    Runtime::Get().record([&](Record& rec) {
      rec.visible = v != FALSE;
      rec.visibility.push_back(v != FALSE);
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) override {
    Runtime::Get().record([&](Record& rec) { rec.background = c; });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    Runtime::Get().record([](Record& rec) { ++rec.focusMoves; });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    Runtime::Get().record([](Record& rec) { ++rec.parentMoves; });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    // A second Close does nothing, so the environment counts each controller out at most once.
    if (!view_) return S_OK;
    view_->close();
    if (g_current == view_.p) g_current = nullptr;
    // After this get_CoreWebView2 reports an invalid state. A view the host still holds lives on,
    // but dead.
    view_ = ref<webView>();
    Runtime::Get().record([](Record& rec) { ++rec.closedControllers; });
    controllerClosed(env_.p);
    return S_OK;
  }

 private:
  ref<webView> view_;
  ref<ICoreWebView2Environment> env_;
};

class browserExitArgs final : public counted<browserExitArgsStub, &IID_ICoreWebView2BrowserProcessExitedEventArgs> {};

// The browser of one environment: it holds a file of its profile open (without letting
// it be deleted) until its processes have exited, as the real one does.
class environment final
    : public counted<environmentStub, &IID_ICoreWebView2Environment, &IID_ICoreWebView2Environment2,
                     &IID_ICoreWebView2Environment3, &IID_ICoreWebView2Environment4, &IID_ICoreWebView2Environment5> {
 public:
  explicit environment(HANDLE held) : held_(held) {}
  // Covers an environment whose browser has not ended by then, such as one that lingers or never
  // got a controller; otherwise its file would stay locked.
  ~environment() override { endBrowser(); }

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    if (!done) return E_POINTER;
    if (!IsWindow(parent)) return E_INVALIDARG;
    // Counted before the faults are looked at, so attempts that fail or get no answer are
    // included.
    Runtime::Get().record([&](Record& r) {
      ++r.controllers;
      r.parent = parent;
    });
    Faults f = Runtime::Get().faults();
    if (f.withheld == Withheld::controller) return S_OK;
    Runtime::Get().post([self = ref(this), h = ref(done), failure = f.controller] {
      if (FAILED(failure)) return void(h->Invoke(failure, nullptr));
      // Raised before the handler runs: a handler that closes the controller at once brings the
      // count from 1 to 0, which ends the browser.
      ++self->open_;
      // This reference ends with the function, so a handler that wants to keep the controller must
      // take its own.
      ref<controller> c(new controller(self.p), false);
      h->Invoke(S_OK, c.p);
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* h,
                                                     EventRegistrationToken* t) override {
    return exits_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken t) override { return exits_.remove(t); }

  // The browser's processes end a moment after its last controller has closed.
  void controllerClosed() {
    // The decrement comes first, so the count stays right even when the browser lingers. With two
    // controllers open, the first Close goes from 2 to 1 and stops here; the second reaches 0 and
    // goes on.
    if (--open_ > 0 || Runtime::Get().faults().browserLingers) return;
    Runtime::Get().post([self = ref(this)] {
      // The file is let go before the event is raised, so a handler may delete the profile folder
      // straight away.
      self->endBrowser();
      Runtime::Get().record([](Record& r) { ++r.browserExits; });
      ref<browserExitArgs> args(new browserExitArgs, false);
      self->exits_.raise(static_cast<ICoreWebView2Environment*>(self.p), args.p);
    });
  }

 private:
  void endBrowser() {
    if (held_ != INVALID_HANDLE_VALUE) CloseHandle(held_);
    // Marks the handle as closed, so the destructor does not close it again after a normal exit.
    held_ = INVALID_HANDLE_VALUE;
  }

  HANDLE held_;
  int open_ = 0;
  handlers<ICoreWebView2BrowserProcessExitedEventHandler> exits_{"BrowserProcessExited"};
};

void controllerClosed(ICoreWebView2Environment* env) {
  if (env) static_cast<environment*>(env)->controllerClosed();
}

// The profile as the browser starts it in the data folder, with one file held open.
HANDLE startProfile(const std::wstring& folder) {
  // Without a folder there is nothing to hold open; the same value stands for a file that could
  // not be created, and endBrowser skips it.
  if (folder.empty()) return INVALID_HANDLE_VALUE;
  // Makes one level only, so the parent must exist. A folder that is already there is fine, since
  // the result is not looked at.
  CreateDirectoryW(folder.c_str(), nullptr);
  std::wstring inner = folder + L"\\EBWebView";
  CreateDirectoryW(inner.c_str(), nullptr);
  // Sharing reads but not deletion makes Windows refuse to delete the file, and so to remove the
  // folder, while the handle is open. CREATE_ALWAYS replaces what an earlier run left.
  HANDLE h = CreateFileW((inner + L"\\Local State").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD put = 0;
  if (h != INVALID_HANDLE_VALUE) WriteFile(h, "{}", 2, &put, nullptr);
  return h;
}

}  // namespace

Runtime& Runtime::Get() {
  static Runtime* r = new Runtime;  // outlives every object it counts
  return *r;
}

HRESULT STDAPICALLTYPE Runtime::Create(PCWSTR, PCWSTR dataFolder, ICoreWebView2EnvironmentOptions*,
                                       ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  if (!done) return E_POINTER;
  Runtime& rt = Get();
  Faults f = rt.faults();
  // Fails in the call itself, with no record and no completion. The environment fault below is the
  // other kind: the call succeeds and its completion brings the error.
  if (FAILED(f.create)) return f.create;
  // Must come before the post below, which needs the window to wake this thread.
  rt.ensureWindow();
  // Looked up before record is called, to note whether the host's window was already visible when
  // it asked for an environment.
  HWND host = FindWindowW(L"QuilloTervanWindow", nullptr);
  bool shown = host && IsWindowVisible(host);
  rt.record([&](Record& r) {
    ++r.environments;
    r.dataFolder = dataFolder ? dataFolder : L"";
    r.shownBeforeEnvironment = shown;
  });
  if (f.withheld == Withheld::environment) return S_OK;
  // The folder is copied, as the caller's string need not outlive the call; null becomes empty.
  // The profile is created when the completion runs, not here.
  rt.post([h = ref(done), failure = f.environment, folder = std::wstring(dataFolder ? dataFolder : L"")] {
    if (FAILED(failure)) return void(h->Invoke(failure, nullptr));
    ref<environment> env(new environment(startProfile(folder)), false);
    h->Invoke(S_OK, env.p);
  });
  return S_OK;
}

HRESULT STDAPICALLTYPE Runtime::Version(PCWSTR, LPWSTR* version) {
  if (!version) return E_POINTER;
  *version = nullptr;
  // The error the real loader gives when no runtime is installed.
  if (Get().faults().missing) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  *version = copy(L"120.0.2210.91");
  return S_OK;
}

void Runtime::Inject(const Faults& f) {
  std::lock_guard l(mu_);
  // Replaces the whole set. Completions already queued keep the failure codes they captured.
  faults_ = f;
}

Faults Runtime::faults() {
  std::lock_guard l(mu_);
  return faults_;
}

void Runtime::Reset() {
  std::lock_guard l(mu_);
  // The queue, its window, the live count and nextCallId stay as they are, so new calls do not
  // reuse ids from before the reset.
  rec_ = Record{};
  faults_ = Faults{};
}

// Returns before the call has run; its outcome appears in the record's results under this id. If
// no web view is current when its turn comes, the call is dropped and the id gets no result.
uint64_t Runtime::Call(const std::string& name, const std::string& argsJson, const std::wstring& source) {
  uint64_t id = ++nextCallId;
  post([name, argsJson, id, source] {
    if (g_current) g_current->call(name, argsJson, id, source);
  });
  return id;
}

// Sends the text as it is, without the check for a bound name or the quoting that Call goes
// through, so a test can deliver messages no binding would produce.
void Runtime::Post(const std::string& message, const std::wstring& source) {
  post([message, source] {
    if (g_current) g_current->post(message, source);
  });
}

void Runtime::PageNavigates(const std::wstring& uri) {
  post([uri] {
    // No html marks a navigation of the page's own: if it goes through, its Load has an empty
    // nonce and no opening tervanReady call.
    if (g_current) g_current->navigate(uri, nullptr);
  });
}

void Runtime::PageOpensWindow(const std::wstring& uri) {
  post([uri] {
    if (g_current) g_current->openWindow(uri);
  });
}

void Runtime::PageDownloads() {
  post([] {
    if (g_current) g_current->download();
  });
}

void Runtime::PageAsksPermission(COREWEBVIEW2_PERMISSION_KIND kind) {
  post([kind] {
    if (g_current) g_current->askPermission(kind);
  });
}

void Runtime::Fail(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  post([kind] {
    // Holds the view for the whole call, because a handler may close the controller and so drop
    // the last other reference while fail is still running.
    if (g_current) ref<webView>(g_current)->fail(kind);
  });
}

std::string Runtime::Nonce() {
  std::lock_guard l(mu_);
  return rec_.loads.empty() ? std::string() : rec_.loads.back().nonce;
}

// The condition runs with mu_ held, so it should look only at the Record it is given; Snapshot or
// Nonce would take the same lock again. It is checked at once, and when the limit passes its last
// answer is returned.
bool Runtime::Await(const std::function<bool(const Record&)>& done, std::chrono::milliseconds limit) {
  std::unique_lock l(mu_);
  return cv_.wait_for(l, limit, [&] { return done(rec_); });
}

Record Runtime::Snapshot() {
  std::lock_guard l(mu_);
  return rec_;
}

void Runtime::post(std::function<void()> fn) {
  HWND w;
  {
    std::lock_guard l(mu_);
    queue_.push_back(std::move(fn));
    w = queueWindow_;
  }
  // Posted after the lock is released. Before the window exists the function just stays queued,
  // for Drain or a later message to run.
  if (w) PostMessageW(w, kRun, 0, 0);
}

// Runs until the queue is empty, including what the functions themselves add, such as the second
// step of adding a script. Belongs on the window's thread, as the functions touch the web view.
void Runtime::Drain() {
  for (;;) {
    // Local to each pass, so the references a function captured are released before the next one
    // runs.
    std::function<void()> fn;
    {
      std::lock_guard l(mu_);
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    // Called without the lock, since queued functions use post and faults, which take it
    // themselves.
    fn();
  }
}

LRESULT CALLBACK Runtime::wndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != kRun) return DefWindowProcW(hwnd, msg, wp, lp);
  // One function per message: what it queues runs at a later message, as real
  // completions and events do.
  Runtime& rt = Get();
  std::function<void()> fn;
  {
    std::lock_guard l(rt.mu_);
    // Happens after Drain has run functions whose messages were still waiting.
    if (rt.queue_.empty()) return 0;
    fn = std::move(rt.queue_.front());
    rt.queue_.pop_front();
  }
  fn();
  return 0;
}

void Runtime::ensureWindow() {
  // A window's messages reach only the thread that created it, so a call from another thread makes
  // a new window there.
  if (queueWindow_ && windowThread_ == GetCurrentThreadId()) return;
  // A class name can be registered once per process, so this runs on the first call and later
  // windows reuse it.
  static const ATOM cls = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = wndProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TervanStandInRuntime";
    return RegisterClassExW(&wc);
  }();
  if (!cls) return;
  // A child of HWND_MESSAGE is never shown and gets no broadcasts; it exists to receive kRun.
  HWND w = CreateWindowExW(0, L"TervanStandInRuntime", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                           nullptr);
  // post reads the handle under the same lock and may do so on another thread.
  std::lock_guard l(mu_);
  queueWindow_ = w;
  windowThread_ = GetCurrentThreadId();
}

}  // namespace tervan::standin
