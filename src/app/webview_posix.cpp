// The window on WebKitGTK 4.1 and GTK 3. The libraries are loaded here, by their
// versioned names, only when a window is about to open (as WebView2 is on Windows):
// the text mode, the watchdog and every other command run without them, and on a
// machine that lacks them. The headers give the types; nothing here links them.
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/fatal.h"
#include "app/webview.h"

namespace tervan::app {

namespace {

constexpr char kChannel[] = "tervan";
constexpr char kMissingLibraries[] = "Impossibile aprire la finestra di Quillo Tervan: mancano le librerie WebKitGTK";

// The functions the window uses, resolved in one place.
struct GtkAPI {
#define TERVAN_GTK_FUNCTIONS(X)                                                                            \
  X(glib, g_free)                                                                                          \
  X(glib, g_idle_add_full)                                                                                 \
  X(gobject, g_object_new)                                                                                 \
  X(gobject, g_object_unref)                                                                               \
  X(gobject, g_signal_connect_data)                                                                        \
  X(gobject, g_signal_handlers_disconnect_matched)                                                         \
  X(gtk, gtk_container_add)                                                                                \
  X(gtk, gtk_init_check)                                                                                   \
  X(gtk, gtk_main)                                                                                         \
  X(gtk, gtk_main_quit)                                                                                    \
  X(gtk, gtk_widget_destroy)                                                                               \
  X(gtk, gtk_widget_grab_focus)                                                                            \
  X(gtk, gtk_widget_show_all)                                                                              \
  X(gtk, gtk_window_is_active)                                                                             \
  X(gtk, gtk_window_new)                                                                                   \
  X(gtk, gtk_window_set_default_size)                                                                      \
  X(gtk, gtk_window_set_position)                                                                          \
  X(gtk, gtk_window_set_resizable)                                                                         \
  X(gtk, gtk_window_set_title)                                                                             \
  X(jsc, jsc_value_is_string)                                                                              \
  X(jsc, jsc_value_to_string)                                                                              \
  X(webkit, webkit_javascript_result_get_js_value)                                                         \
  X(webkit, webkit_navigation_action_get_request)                                                          \
  X(webkit, webkit_navigation_policy_decision_get_navigation_action)                                       \
  X(webkit, webkit_policy_decision_ignore)                                                                 \
  X(webkit, webkit_policy_decision_use)                                                                    \
  X(webkit, webkit_settings_set_enable_developer_extras)                                                   \
  X(webkit, webkit_uri_request_get_uri)                                                                    \
  X(webkit, webkit_user_content_manager_add_script)                                                        \
  X(webkit, webkit_user_content_manager_new)                                                               \
  X(webkit, webkit_user_content_manager_register_script_message_handler)                                   \
  X(webkit, webkit_user_content_manager_unregister_script_message_handler)                                 \
  X(webkit, webkit_user_script_new)                                                                        \
  X(webkit, webkit_user_script_unref)                                                                      \
  X(webkit, webkit_web_view_evaluate_javascript)                                                           \
  X(webkit, webkit_web_view_get_settings)                                                                  \
  X(webkit, webkit_web_view_get_uri)                                                                       \
  X(webkit, webkit_web_view_load_html)                                                                     \
  X(webkit, webkit_web_context_new_ephemeral)                                                              \
  X(webkit, webkit_web_view_get_type)
#define TERVAN_GTK_MEMBER(lib, fn) decltype(&::fn) fn = nullptr;
  TERVAN_GTK_FUNCTIONS(TERVAN_GTK_MEMBER)
#undef TERVAN_GTK_MEMBER
};

// Loads the libraries and resolves every function; an error names what is missing.
Result<GtkAPI> resolve(const WindowLibraries& names) {
  struct {
    const char* soname;
    void* handle;
  } libs[] = {{names.glib, nullptr}, {names.gobject, nullptr}, {names.gtk, nullptr}, {names.jsc, nullptr},
              {names.webkit, nullptr}};
  for (auto& l : libs) {
    // Kept for the life of the process: GTK cannot be unloaded once started.
    l.handle = dlopen(l.soname, RTLD_NOW | RTLD_LOCAL);
    if (!l.handle) return Fail(Error::New(std::string("cannot load ") + l.soname));
  }
  enum { glib, gobject, gtk, jsc, webkit };
  GtkAPI api;
#define TERVAN_GTK_RESOLVE(lib, fn)                                          \
  api.fn = reinterpret_cast<decltype(&::fn)>(dlsym(libs[lib].handle, #fn)); \
  if (!api.fn) return Fail(Error::New(std::string(libs[lib].soname) + " lacks " #fn));
  TERVAN_GTK_FUNCTIONS(TERVAN_GTK_RESOLVE)
#undef TERVAN_GTK_RESOLVE
  return api;
}

}  // namespace

const WindowLibraries kWindowLibraries = {"libglib-2.0.so.0", "libgobject-2.0.so.0", "libgtk-3.so.0",
                                          "libjavascriptcoregtk-4.1.so.0", "libwebkit2gtk-4.1.so.0"};

Error checkWindowLibraries(const WindowLibraries& names) {
  auto api = resolve(names);
  return api ? Error() : api.error();
}

namespace {

const GtkAPI* G = nullptr;  // set before the first window, never changed after

// The window's functions, loaded on first use.
Result<const GtkAPI*> gtkAPI() {
  static const Result<GtkAPI> api = resolve(kWindowLibraries);
  if (!api) return Fail(api.error());
  return &*api;
}

// The GObject cast macros call into gobject for their checks; these casts do not.
template <class T>
T* as(void* p) {
  return static_cast<T*>(p);
}

void connect(gpointer instance, const char* signal, GCallback fn, gpointer data) {
  G->g_signal_connect_data(instance, signal, fn, data, nullptr, GConnectFlags(0));
}

void disconnectAll(gpointer instance, gpointer data) {
  G->g_signal_handlers_disconnect_matched(instance, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, data);
}

class gtkView final : public engineBase {
 public:
  gtkView() : engineBase("s => window.webkit.messageHandlers.tervan.postMessage(s)") {
    manager_ = G->webkit_user_content_manager_new();
    connect(manager_, "script-message-received::tervan", G_CALLBACK(onScriptMessage), this);
    G->webkit_user_content_manager_register_script_message_handler(manager_, kChannel);
    // An ephemeral context keeps the page's cache, storage and form entries in memory
    // only: nothing of what was typed stays on disk for the next user of this PC.
    context_ = G->webkit_web_context_new_ephemeral();
    view_ = as<WebKitWebView>(G->g_object_new(G->webkit_web_view_get_type(), "web-context", context_,
                                              "user-content-manager", manager_, nullptr));

    WebKitSettings* settings = G->webkit_web_view_get_settings(view_);
    G->webkit_settings_set_enable_developer_extras(settings, FALSE);
    connect(view_, "context-menu", G_CALLBACK(onContextMenu), nullptr);
    // Navigations and new windows go to the base. window.open asks for a new view
    // through "create" without a decision first; left unhandled, that makes none.
    connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);

    window_ = G->gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = as<GtkWindow>(window_);
    G->gtk_window_set_title(win, "Quillo Tervan");
    G->gtk_window_set_default_size(win, 440, 660);
    G->gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    G->gtk_window_set_resizable(win, TRUE);
    G->gtk_container_add(as<GtkContainer>(window_), as<GtkWidget>(view_));
    // The close button ends the loop like tervanClose; the host then destroys the window.
    connect(window_, "delete-event", G_CALLBACK(onDelete), this);
    connect(window_, "notify::is-active", G_CALLBACK(onActive), this);
    G->gtk_widget_show_all(window_);
    G->gtk_widget_grab_focus(as<GtkWidget>(view_));
  }

  ~gtkView() override {
    Destroy();
    disconnectAll(manager_, this);
    G->webkit_user_content_manager_unregister_script_message_handler(manager_, kChannel);
    G->g_object_unref(manager_);
    G->g_object_unref(context_);
  }

  void Destroy() override {
    closeQueue();
    if (!window_) return;
    disconnectAll(window_, this);
    G->gtk_widget_destroy(window_);
    window_ = nullptr;
    view_ = nullptr;
  }

  void Run() override {
    if (terminated_ || !window_) return;
    running_ = true;
    G->gtk_main();
    running_ = false;
  }

  void SetHtml(const std::string& html) override {
    if (!view_) return;
    expectPage();
    G->webkit_web_view_load_html(view_, html.c_str(), nullptr);
  }

  void Terminate() override {
    closeQueue();
    terminated_ = true;
    if (running_) G->gtk_main_quit();
  }

 protected:
  void installUserScript(const std::string& js) override {
    WebKitUserScript* s = G->webkit_user_script_new(js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    G->webkit_user_content_manager_add_script(manager_, s);
    G->webkit_user_script_unref(s);
  }

  void evalScript(const std::string& js) override {
    if (view_)
      G->webkit_web_view_evaluate_javascript(view_, js.data(), static_cast<gssize>(js.size()), nullptr, nullptr,
                                             nullptr, nullptr, nullptr);
  }

  void wake(std::shared_ptr<queue> q) override {
    // g_idle_add is safe from any thread; the callback owns a reference to the queue,
    // which is closed (not freed) when the window goes.
    G->g_idle_add_full(G_PRIORITY_DEFAULT, onIdle, new std::shared_ptr<queue>(std::move(q)),
                       [](gpointer p) { delete static_cast<std::shared_ptr<queue>*>(p); });
  }

 private:
  static gboolean onIdle(gpointer p) {
    (*static_cast<std::shared_ptr<queue>*>(p))->Drain();
    return G_SOURCE_REMOVE;
  }

  // WebKitGTK does not say which frame a message came from: its source is taken to be
  // the document the web view shows.
  static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer self) {
    auto* w = static_cast<gtkView*>(self);
    const gchar* source = w->view_ ? G->webkit_web_view_get_uri(w->view_) : nullptr;
    if (!source || !w->fromPage(source)) return;
    JSCValue* v = G->webkit_javascript_result_get_js_value(r);
    if (!G->jsc_value_is_string(v)) return;
    gchar* text = G->jsc_value_to_string(v);
    w->onMessage(text);
    G->g_free(text);
  }

  // Every navigation of the view and every new window it is asked for (a link's
  // target) is decided here by the base. A response, what an allowed navigation
  // brought, is left to WebKit.
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer self) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        G->webkit_navigation_policy_decision_get_navigation_action(as<WebKitNavigationPolicyDecision>(d));
    const gchar* uri = G->webkit_uri_request_get_uri(G->webkit_navigation_action_get_request(action));
    navigation n{.uri = uri ? uri : "", .newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION};
    if (static_cast<gtkView*>(self)->allowNavigation(n))
      G->webkit_policy_decision_use(d);
    else
      G->webkit_policy_decision_ignore(d);
    return TRUE;
  }

  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;  // no default menu: it offers reload and inspect
  }

  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<gtkView*>(self)->Terminate();
    return TRUE;
  }

  static void onActive(GObject*, GParamSpec*, gpointer self) {
    auto* v = static_cast<gtkView*>(self);
    if (v->window_ && G->gtk_window_is_active(as<GtkWindow>(v->window_))) G->gtk_widget_grab_focus(as<GtkWidget>(v->view_));
  }

  WebKitUserContentManager* manager_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  bool running_ = false;
  bool terminated_ = false;
};

}  // namespace

const bool kNoWindowTold = false;

std::unique_ptr<webView> newWindow() {
  auto api = gtkAPI();
  if (!api) {
    // Told as on Windows without its web-view runtime; the text mode then follows.
    fatal(std::string(kMissingLibraries) + " (" + api.error().text() + ").");
    return nullptr;
  }
  G = *api;
  // Without a display there is no window; start-up then runs the text mode.
  if (!G->gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<gtkView>();
}

// The window's web context is ephemeral: WebKitGTK writes no profile to remove.
void removeWindowData() {}

}  // namespace tervan::app
