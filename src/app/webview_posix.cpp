// The window on WebKitGTK 4.1 and GTK 3.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/webview.h"

namespace tervan::app {

namespace {

constexpr char kChannel[] = "tervan";

class gtkView final : public engineBase {
 public:
  gtkView() : engineBase("s => window.webkit.messageHandlers.tervan.postMessage(s)") {
    manager_ = webkit_user_content_manager_new();
    g_signal_connect(manager_, "script-message-received::tervan", G_CALLBACK(onScriptMessage), this);
    webkit_user_content_manager_register_script_message_handler(manager_, kChannel);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(manager_));

    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    g_signal_connect(view_, "context-menu", G_CALLBACK(onContextMenu), nullptr);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), "Quillo Tervan");
    gtk_window_set_default_size(GTK_WINDOW(window_), 440, 660);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // The close button ends the loop like tervanClose; the host then destroys the window.
    g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(onActive), this);
    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  }

  ~gtkView() override {
    Destroy();
    g_signal_handlers_disconnect_by_data(manager_, this);
    webkit_user_content_manager_unregister_script_message_handler(manager_, kChannel);
    g_object_unref(manager_);
  }

  void Destroy() override {
    closeQueue();
    if (!window_) return;
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
    window_ = nullptr;
    view_ = nullptr;
  }

  void Run() override {
    if (terminated_ || !window_) return;
    running_ = true;
    gtk_main();
    running_ = false;
  }

  void SetHtml(const std::string& html) override {
    if (view_) webkit_web_view_load_html(view_, html.c_str(), nullptr);
  }

  void Terminate() override {
    closeQueue();
    terminated_ = true;
    if (running_) gtk_main_quit();
  }

 protected:
  void addUserScript(const std::string& js) override {
    WebKitUserScript* s = webkit_user_script_new(js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager_, s);
    webkit_user_script_unref(s);
  }

  void evalScript(const std::string& js) override {
    if (view_)
      webkit_web_view_evaluate_javascript(view_, js.data(), static_cast<gssize>(js.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
  }

  void wake(std::shared_ptr<queue> q) override {
    // g_idle_add is safe from any thread; the callback owns a reference to the queue,
    // which is closed (not freed) when the window goes.
    g_idle_add_full(G_PRIORITY_DEFAULT, onIdle, new std::shared_ptr<queue>(std::move(q)),
                    [](gpointer p) { delete static_cast<std::shared_ptr<queue>*>(p); });
  }

 private:
  static gboolean onIdle(gpointer p) {
    (*static_cast<std::shared_ptr<queue>*>(p))->Drain();
    return G_SOURCE_REMOVE;
  }

  static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer self) {
    JSCValue* v = webkit_javascript_result_get_js_value(r);
    if (!jsc_value_is_string(v)) return;
    gchar* text = jsc_value_to_string(v);
    static_cast<gtkView*>(self)->onMessage(text);
    g_free(text);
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
    if (v->window_ && gtk_window_is_active(GTK_WINDOW(v->window_))) gtk_widget_grab_focus(GTK_WIDGET(v->view_));
  }

  WebKitUserContentManager* manager_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  bool running_ = false;
  bool terminated_ = false;
};

}  // namespace

const bool kNoWindowTold = false;

std::unique_ptr<webView> newWindow() {
  // Without a display there is no window; start-up then runs the text mode.
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<gtkView>();
}

}  // namespace tervan::app
