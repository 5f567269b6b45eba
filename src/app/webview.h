#pragma once
// The window that hosts the page, as the host drives it. engineBase holds what every
// web-view shares (bindings by name, the page's promise table, settling a call by
// evaluating a reply, the queue of functions for the window's thread, the user scripts,
// and the window's policy: which navigation may go ahead and which message comes from
// the page); a back end (WebKitGTK, WebView2, the tests' fake) adds only the few
// operations it must and translates its native events into calls of that policy.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/sync.h"

namespace tervan::app {

class webView {
 public:
  // A bound function: the call's arguments as a JSON array in, its result as JSON out
  // ("null" for none). An error rejects the page's promise with the error's text.
  using Binding = std::function<Result<std::string>(std::string_view args)>;

  virtual ~webView() = default;
  // Makes fn callable from the page as the global function `name`, returning a promise.
  // Bindings made before SetHtml exist from the page's first script on.
  virtual Error Bind(const std::string& name, Binding fn) = 0;
  // Closes the window.
  virtual void Destroy() = 0;
  // Queues fn for the window's thread after everything queued before; any thread;
  // returns at once.
  virtual void Dispatch(std::function<void()> fn) = 0;
  // Evaluates script in the current page (window's thread).
  virtual void Eval(const std::string& js) = 0;
  // Runs the message loop on this thread until Terminate.
  virtual void Run() = 0;
  // Loads a document from a text.
  virtual void SetHtml(const std::string& html) = 0;
  // Ends the message loop (window's thread).
  virtual void Terminate() = 0;
  // After Run: whether the loop ended because the window could no longer show the page
  // (the user has been told), rather than by Terminate from the page or the user.
  virtual bool GaveUp() const { return false; }
};

// The window of this platform, or none when it cannot be made. On Windows the user has
// then been told through `fatal`; on Linux there is no display.
std::unique_ptr<webView> newWindow();
// Whether newWindow has told the user when it returns none, so that the host has taken
// charge of the user interface all the same (Windows); elsewhere the text mode follows.
extern const bool kNoWindowTold;
// Removes what an earlier window left of its profile (Windows: the web-view's user data
// folder, when its browser processes outlived the window, and the profiles that older
// builds kept in roaming application data). The caller holds the instance lock, so no
// window of this user is using them. Files still held are waited for as every file
// operation waits (sys/fs.h); a profile still held after that stays for the next try.
void removeWindowData();

// The Linux build loads its window's libraries (GTK, WebKitGTK and what they stand on)
// by these versioned names when a window is about to open, never before.
struct WindowLibraries {
  const char *glib, *gobject, *gtk, *jsc, *webkit;
};
extern const WindowLibraries kWindowLibraries;
// Linux build only: loads them and resolves every function the window uses; an error
// names the library or function that is missing.
Error checkWindowLibraries(const WindowLibraries& names);

// Parameters of a typed binding and the values they decode to.
enum class Param { Text, Object };  // Object: an object whose members are all texts
using TextObject = std::map<std::string, std::string>;
using Arg = std::variant<std::string, TextObject>;

// Decodes the JSON array of a call against the parameters: same count, each of its kind.
// The error's text is what the page's promise is rejected with.
Result<std::vector<Arg>> DecodeArgs(std::string_view args, const std::vector<Param>& params);
// A binding that runs fn only on arguments that decode to `params`.
webView::Binding Typed(std::vector<Param> params,
                       std::function<Result<std::string>(const std::vector<Arg>&)> fn);

class engineBase : public webView {
 public:
  // The queue of the window's thread. Shared with pending wake-ups, so that one that
  // arrives after the window is gone finds it closed instead of a dead engine.
  class queue {
   public:
    // False when closed: fn is dropped.
    bool Push(std::function<void()> fn);
    // Runs what is queued, in order, until the queue is closed.
    void Drain();
    void Close();

   private:
    Mutex mu_;
    std::deque<std::function<void()>> fns_;
    bool closed_ = false;
  };

  // A navigation that the web view is about to make, as its back end reports it.
  struct navigation {
    std::string uri;
    // The web view's own number for it, which its redirects keep; none where the web
    // view has no such number (WebKitGTK).
    std::optional<uint64_t> id;
    bool newWindow = false;  // a window of its own is asked for (a link's target, window.open)
  };

  Error Bind(const std::string& name, Binding fn) override;
  void Dispatch(std::function<void()> fn) override;
  void Eval(const std::string& js) override { evalScript(js); }

 protected:
  // post: a script expression for a function that hands one text to onMessage.
  explicit engineBase(std::string post);

  // Back-end operations.
  // Runs js at the start of every document loaded from now on.
  virtual void installUserScript(const std::string& js) = 0;
  virtual void evalScript(const std::string& js) = 0;
  // Any thread: have q->Drain() called soon on the window's thread.
  virtual void wake(std::shared_ptr<queue> q) = 0;

  // The window's policy (window's thread only). The window holds the embedded page and
  // nothing else: a link, a script, a form or a drop cannot take it, and the bridge
  // with it, to another document.
  //
  // The back end is about to load the page from its text (loading), or could not start
  // that load after all: only in the first case is the next navigation the page's own,
  // and in both the page that was there is gone.
  void expectPage(bool loading = true);
  // Whether the navigation may go ahead: only the page's own, with its redirects. No
  // window of its own is ever opened for the page.
  bool allowNavigation(const navigation& n);
  // Whether a message comes from the page's document, by the address the web view
  // gives for its source.
  bool fromPage(std::string_view source) const;

  // Every user script so far, in order: a back end that makes its web view anew
  // installs them all again.
  const std::vector<std::string>& userScripts() const { return userScripts_; }

  // A message from the page (window's thread): {"id":n,"name":...,"args":"[...]"}.
  void onMessage(std::string_view msg);
  // Drops everything queued and refuses more; at the end of the loop.
  void closeQueue() { q_->Close(); }
  const std::shared_ptr<queue>& dispatchQueue() const { return q_; }

 private:
  void addUserScript(std::string js);
  void settle(const std::string& id, bool ok, const std::string& json);

  std::string post_;
  std::map<std::string, Binding> bindings_;  // window's thread only
  std::vector<std::string> userScripts_;     // window's thread only
  bool expectPage_ = false;                  // the next navigation is the page's own
  std::optional<navigation> page_;           // the page's navigation, once started
  std::shared_ptr<queue> q_ = std::make_shared<queue>();
};

}  // namespace tervan::app
