// The real window: WebKitGTK under Xvfb with the embedded page and a real controller
// against a scripted Console and RustDesk. The page is driven as a user would (fields
// filled, buttons clicked) and read back from its DOM; a screenshot of the window is
// kept for every screen in build/artifacts/window/.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "app/ui.h"
#include "app/webview.h"
#include "base/json.h"
#include "base/sync.h"
#include "scripted_session.h"
#include "session/controller.h"
#include "window_leaving.h"

namespace tervan::app {
namespace {

constexpr char kTechnician[] = "Marta <b>&</b>\xE2\x80\xA8" "Bianchi";

using scripted::Console;
using scripted::Engine;
using scripted::LiveAndEnded;

// WebKitGTK keeps a profile under the user's data and cache folders, named after the
// program. Here those folders are fresh ones of this run, set before GLib reads them,
// so that the last test can see what the window left in them.
const std::filesystem::path kUserFolders = [] {
  char tmpl[] = "/tmp/tervan-window-xdg-XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl) ? tmpl : "";
  if (!dir.empty()) {
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  }
  return dir;
}();

// Answers from the page: a binding of the test's own, called by the scripts it evaluates.
struct Probe {
  Mutex mu;
  CondVar cv;
  std::vector<std::string> answers;
};

class Window : public ::testing::Test {
 protected:
  Window() {
    c.API = console;
    c.NewEngine = [this] { return std::make_unique<Engine>(stops); };
  }

  // runUI on this (the first) thread; the user acts from a thread of its own and, when
  // a step fails, ends the loop so that the test does not hang.
  void Serve(std::function<bool()> user) {
    std::thread actor;
    bool took = runUI(c, [&]() -> std::unique_ptr<webView> {
      auto w = newWindow();
      if (!w) return w;
      view = w.get();
      EXPECT_FALSE(w->Bind("testProbe", [this](std::string_view args) -> Result<std::string> {
        auto a = DecodeArgs(args, {Param::Text});
        if (!a) return Fail(a.error());
        std::lock_guard l(probe.mu);
        probe.answers.push_back(std::get<std::string>(a->at(0)));
        probe.cv.notify_all();
        return std::string("null");
      }));
      actor = std::thread([this, user] {
        if (!user()) view->Dispatch([w = view] { w->Terminate(); });
      });
      return w;
    });
    EXPECT_TRUE(took);
    if (actor.joinable()) actor.join();
  }

  // The value of a script expression in the page (a promise's once settled), read after
  // two frames have been drawn. Asked again while unanswered: a question put while the
  // page loads is lost with it.
  std::string Ask(const std::string& expr) {
    std::string js = "requestAnimationFrame(() => requestAnimationFrame(() => Promise.resolve(" + expr +
                     ").then(v => testProbe(String(v)))));";
    for (int attempt = 0; attempt < 30; ++attempt) {
      size_t n;
      {
        std::lock_guard l(probe.mu);
        n = probe.answers.size();
      }
      view->Dispatch([w = view, js] { w->Eval(js); });
      std::unique_lock l(probe.mu);
      if (probe.cv.wait_for(l, 2s, [&] { return probe.answers.size() > n; })) return probe.answers.back();
    }
    return "<no answer>";
  }

  std::string Screen() {
    return Ask("(document.querySelector('section[data-v]:not([hidden])') || {dataset: {}}).dataset.v");
  }

  // Waits for the page to show a screen; false after a generous guard.
  bool AwaitScreen(const std::string& want) {
    std::string seen;
    for (int i = 0; i < 300; ++i) {
      if ((seen = Screen()) == want) return true;
      std::this_thread::sleep_for(200ms);
    }
    ADD_FAILURE() << "the page never showed \"" << want << "\"; it shows \"" << seen << "\"";
    return false;
  }

  void Do(const std::string& js) {
    view->Dispatch([w = view, js] { w->Eval(js); });
  }

  void Click(const std::string& screen, const std::string& act) {
    Do("document.querySelector('section[data-v=\"" + screen + "\"] button[data-act=\"" + act + "\"]').click();");
  }

  // The window as the X server shows it, on the window's thread.
  void Shot(const std::string& name) {
    std::this_thread::sleep_for(300ms);  // let the web process hand its last frame over
    std::promise<void> done;
    auto dir = std::filesystem::path(TERVAN_SOURCE_DIR) / "build" / "artifacts" / "window";
    std::filesystem::create_directories(dir);
    std::string path = (dir / (name + ".png")).string();
    view->Dispatch([&done, path] {
      GList* tops = gtk_window_list_toplevels();
      for (GList* t = tops; t; t = t->next) {
        GdkWindow* win = gtk_widget_get_window(GTK_WIDGET(t->data));
        if (!win || !gtk_widget_get_visible(GTK_WIDGET(t->data))) continue;
        GdkPixbuf* pb = gdk_pixbuf_get_from_window(win, 0, 0, gdk_window_get_width(win), gdk_window_get_height(win));
        if (pb) {
          gdk_pixbuf_save(pb, path.c_str(), "png", nullptr, nullptr);
          g_object_unref(pb);
        }
      }
      g_list_free(tops);
      done.set_value();
    });
    done.get_future().wait();
  }

  // The user goes from the form to a live session, with a screenshot of each screen.
  bool ToLive(const std::string& prefix) {
    if (!AwaitScreen("form")) return false;
    Shot(prefix + "1-form");
    Do(R"js(
      const f = document.querySelector('form');
      f.elements.name.value = 'Anna  Rossi';
      f.elements.company.value = 'ACME srl';
      f.elements.contact.value = '+39 02 1234567';
      f.elements.problem.value = 'La stampante non stampa';
      f.requestSubmit();
    )js");
    if (!AwaitScreen("wait")) return false;
    EXPECT_EQ(Ask("document.querySelector('section[data-v=\"wait\"] [data-bind=\"code\"]').textContent"), "K7Q2");
    Shot(prefix + "2-wait");
    console->stage = Console::active;
    if (!AwaitScreen("connecting")) return false;
    Shot(prefix + "3-connecting");
    console->stage = Console::ordered;
    if (!AwaitScreen("live")) return false;
    // A name with mark-up characters and U+2028 arrives as the text it is.
    EXPECT_EQ(Ask("document.querySelector('section[data-v=\"live\"] [data-bind=\"technician\"]').textContent"),
              kTechnician);
    Shot(prefix + "4-live");
    return true;
  }

  std::shared_ptr<Console> console = std::make_shared<Console>(kTechnician);
  std::atomic<int> stops{0};
  session::Controller c;
  webView* view = nullptr;  // valid while runUI runs
  Probe probe;
};

TEST_F(Window, AUserAsksForHelpWatchesTheTechnicianConnectAndStopsTheSession) {
  Serve([this] {
    if (!ToLive("a")) return false;
    Click("live", "stop");
    if (!AwaitScreen("end")) return false;
    EXPECT_EQ(Ask("document.querySelector('section[data-v=\"end\"] [data-bind=\"technician\"]').textContent"),
              kTechnician);
    Shot("a5-end");
    Click("end", "close");  // tervanClose from the page ends the loop
    return true;
  });
  EXPECT_EQ(console->Reports(), LiveAndEnded("Anna Rossi"));
  EXPECT_EQ(stops.load(), 1);
  EXPECT_EQ(c.Current().Message, "stopped_by_you");
}

TEST_F(Window, ClosingTheWindowDuringALiveSessionEndsItThroughShutdown) {
  Serve([this] {
    if (!ToLive("b")) return false;
    // What the window manager's close button does.
    view->Dispatch([] {
      GList* tops = gtk_window_list_toplevels();
      for (GList* t = tops; t; t = t->next)
        if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(t->data)), "Quillo Tervan") == 0) gtk_window_close(GTK_WINDOW(t->data));
      g_list_free(tops);
    });
    return true;
  });
  // runUI has returned with the session still live; start-up now shuts it down.
  EXPECT_EQ(c.Current().Screen, "live");
  c.Shutdown(20s);
  EXPECT_EQ(console->Reports(), LiveAndEnded("Anna Rossi"));
  EXPECT_EQ(stops.load(), 1);
  EXPECT_EQ(c.Current().Message, "closed_by_you");
}

// The addresses the web view was asked to go to, each navigation decision and each new
// view, seen by emission hooks before the window's own handlers decide.
struct Asked {
  Mutex mu;
  CondVar cv;
  std::vector<std::string> uris;

  void Note(const gchar* uri) {
    std::lock_guard l(mu);
    uris.push_back(uri ? uri : "");
    cv.notify_all();
  }
  bool Await(const std::string& uri) {
    std::unique_lock l(mu);
    return cv.wait_for(l, 60s, [&] { return std::find(uris.begin(), uris.end(), uri) != uris.end(); });
  }
};

Asked& asked() {
  static Asked a;
  return a;
}

gboolean noteDecision(GSignalInvocationHint*, guint n, const GValue* v, gpointer) {
  if (n == 3 && g_value_get_enum(&v[2]) != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* d = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&v[1]));
    WebKitNavigationAction* a = webkit_navigation_policy_decision_get_navigation_action(d);
    asked().Note(webkit_uri_request_get_uri(webkit_navigation_action_get_request(a)));
  }
  return TRUE;  // stays for the next emission
}

gboolean noteCreate(GSignalInvocationHint*, guint n, const GValue* v, gpointer) {
  if (n == 2) {
    auto* a = static_cast<WebKitNavigationAction*>(g_value_get_boxed(&v[1]));
    asked().Note(webkit_uri_request_get_uri(webkit_navigation_action_get_request(a)));
  }
  return TRUE;
}

// From now on, what every web view is asked is noted in asked(), which starts empty.
void watchAsked() {
  static const bool hooked = [] {
    GType view = WEBKIT_TYPE_WEB_VIEW;
    g_type_class_unref(g_type_class_ref(view));
    g_signal_add_emission_hook(g_signal_lookup("decide-policy", view), 0, noteDecision, nullptr, nullptr);
    g_signal_add_emission_hook(g_signal_lookup("create", view), 0, noteCreate, nullptr, nullptr);
    return true;
  }();
  (void)hooked;
  std::lock_guard l(asked().mu);
  asked().uris.clear();
}

// Every way of leaving, from the table that the Windows window runs too. Leaving would
// first tell the page's beforeunload, whose note reaches the test before the answer to
// any question put after it: so each answer below also says that the page was not left.
TEST_F(Window, TheWindowStaysOnTheEmbeddedPage) {
  watchAsked();
  const std::string stays = "form stays about:blank";
  const std::string ask = "tervanReady(NONCE).then(v => [v.screen, window.stays, location.href].join(' '))";
  Serve([&] {
    // The page itself is loaded, through the one navigation that is let through.
    if (!AwaitScreen("form")) return false;
    {
      std::lock_guard l(asked().mu);
      EXPECT_EQ(asked().uris, std::vector<std::string>{"about:blank"});
    }
    Do("window.stays = 'stays'; addEventListener('beforeunload', () => testProbe('left'));");
    EXPECT_EQ(Ask(ask), stays);
    for (const auto& a : leaving::kAttempts) {
      Do(a.script);
      // WebKit itself keeps a page loaded from a text from local files, without asking.
      if (!std::string_view(a.uri).starts_with("file:")) {
        EXPECT_TRUE(asked().Await(a.uri)) << a.what << ": never tried";
      }
      std::string answer = Ask(ask);
      std::lock_guard l(probe.mu);
      bool left = std::count(probe.answers.begin(), probe.answers.end(), "left") > 0;
      EXPECT_FALSE(left) << a.what << ": the page was left";
      EXPECT_EQ(answer, stays) << a.what;
      if (left || answer != stays) return false;  // the rows after it would ask another document
    }
    Do("tervanClose(NONCE);");
    return true;
  });
  EXPECT_EQ(c.Current().Screen, "form");
}

// After every window above: nothing of the page (cache, storage, what was typed) was
// written to disk for the next user of this PC.
TEST(WindowProfile, NothingOfThePageIsKeptOnDisk) {
  ASSERT_FALSE(kUserFolders.empty());
  for (const char* kind : {"data", "cache"})
    EXPECT_FALSE(std::filesystem::exists(kUserFolders / kind / "window_test")) << kind;
  std::filesystem::remove_all(kUserFolders);
}

}  // namespace
}  // namespace tervan::app
