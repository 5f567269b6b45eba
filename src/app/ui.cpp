#include "app/ui.h"

#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "app/fatal.h"
#include "app/page_embed.h"
#include "base/json.h"
#include "base/sync.h"
#include "base/tasks.h"
#include "session/codes.h"
#include "session/view.h"
#include "sys/crypto/random.h"

namespace tervan::app {

namespace {

using session::Controller;

constexpr char kPlaceholder[] = "__TERVAN_NONCE__";
constexpr Duration kShutdownLimit = 20s;
constexpr size_t kNonceBytes = 32;  // 64 hexadecimal digits in the page

// Shared by the render hook and runUI: the controller may render from any task, even
// after runUI has returned, and the lock orders that against the end of the loop.
struct renderState {
  Mutex mu;
  bool closed = false;
  webView* w = nullptr;
};

std::function<void(const session::View&)> renderHook(std::shared_ptr<renderState> st) {
  return [st = std::move(st)](const session::View& v) {
    // ToJSON escapes <, >, & and U+2028/9, so the JSON stands in the script unchanged.
    std::string js = "window.tervanRender(" + session::ToJSON(v) + ");";
    std::lock_guard lock(st->mu);
    if (st->closed) return;
    webView* w = st->w;
    w->Dispatch([w, js = std::move(js)] { w->Eval(js); });
  };
}

// The bridge's handlers and the tasks they start; lives for one runUI.
class host {
 public:
  host(Controller& c, webView& w, std::string nonce) : c_(c), w_(w), nonce_(std::move(nonce)) {}

  void BindAll() {
    const std::string none = "null";
    const std::string emptyView = session::ToJSON(session::View{});
    // An error from Bind leaves that function missing; the page treats it as absent.
    (void)w_.Bind("tervanReady", frame({Param::Text}, emptyView, [this](auto&) { return session::ToJSON(c_.Current()); }));
    (void)w_.Bind("tervanSubmit", frame({Param::Text, Param::Object}, none, [this, none](const std::vector<Arg>& a) {
      const auto& form = std::get<TextObject>(a[1]);
      auto member = [&form](const char* key) {
        auto it = form.find(key);
        return it == form.end() ? std::string() : it->second;
      };
      c_.Submit(api::Request{.Name = member("name"), .Company = member("company"),
                             .Contact = member("contact"), .Problem = member("problem")});
      return none;
    }));
    auto command = [this, none](void (Controller::*cmd)()) {
      return [this, none, cmd](auto&) {
        spawn(cmd);
        return none;
      };
    };
    (void)w_.Bind("tervanCancel", frame({Param::Text}, none, command(&Controller::Cancel)));
    (void)w_.Bind("tervanStop", frame({Param::Text}, none, command(&Controller::Stop)));
    (void)w_.Bind("tervanRetry", frame({Param::Text}, none, command(&Controller::Retry)));
    (void)w_.Bind("tervanClose", frame({Param::Text}, none, [this, none](auto&) {
      w_.Terminate();
      return none;
    }));
    (void)w_.Bind("tervanPerm", frame({Param::Text}, none, [](auto&) { return permStatus(); }));
    (void)w_.Bind("tervanOpenPane", frame({Param::Text, Param::Text}, none, [none](auto&) { return none; }));
  }

  // Joins every command task; after a fault, waits for the process to end with 1.
  void Finish() {
    tasks_.JoinAll();
    if (fault_.joinable()) fault_.join();
  }

 private:
  // Same length and every byte equal, looked at all the way through so that the time
  // taken does not tell where a difference lies.
  bool matches(const std::string& given) const {
    if (given.size() != nonce_.size()) return false;
    unsigned diff = 0;
    for (size_t i = 0; i < given.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ nonce_[i]);
    return diff == 0;
  }

  // The frame of every handler: the guard, the nonce check, then the effect. A mismatch
  // or a fault answers `empty`.
  webView::Binding frame(std::vector<Param> params, std::string empty,
                         std::function<std::string(const std::vector<Arg>&)> effect) {
    return Typed(std::move(params), [this, empty = std::move(empty), effect = std::move(effect)](
                                        const std::vector<Arg>& a) -> Result<std::string> {
      std::string out = empty;
      guarded([&] {
        if (matches(std::get<std::string>(a[0]))) out = effect(a);
      });
      return out;
    });
  }

  template <class F>
  void guarded(F&& f) noexcept {
    try {
      f();
    } catch (...) {
      fault();
    }
  }

  // An unexpected fault: the session is ended and the process goes with 1, from a task
  // of its own so that the window thread keeps pumping while Shutdown waits.
  void fault() noexcept {
    std::call_once(faultOnce_, [this]() noexcept {
      auto end = [c = &c_] {
        try {
          c->Shutdown(kShutdownLimit);
        } catch (...) {
          // Ending with 1 matters more than a clean end here.
        }
        std::_Exit(1);
      };
      try {
        fault_ = std::jthread(end);
      } catch (...) {
        end();
      }
    });
  }

  // Cancel, Stop and Retry wait on the Console or RustDesk: on a task of their own.
  void spawn(void (Controller::*cmd)()) {
    tasks_.Start([this, cmd] { guarded([&] { (c_.*cmd)(); }); });
  }

  Controller& c_;
  webView& w_;
  const std::string nonce_;
  TaskGroup tasks_;
  std::once_flag faultOnce_;
  std::jthread fault_;
};

}  // namespace

std::string permStatus() { return json::Object().Bool("supported", false).Done(); }

bool runUI(Controller& c) { return runUI(c, newWindow); }

bool runUI(Controller& c, const webViewFactory& newView) {
  std::unique_ptr<webView> w = newView();
  if (!w) return kNoWindowTold;

  auto st = std::make_shared<renderState>();
  st->w = w.get();
  c.Render = renderHook(st);
  auto close = [&] {
    {
      std::lock_guard lock(st->mu);
      st->closed = true;
    }
    w->Destroy();
  };

  auto nonce = sys::RandomHex(kNonceBytes);
  if (!nonce) {
    close();
    fatal("Impossibile inizializzare la finestra.");
    return true;
  }

  host h(c, *w, *nonce);
  h.BindAll();
  std::string page(assistancePage());
  if (auto at = page.find(kPlaceholder); at != std::string::npos)
    page.replace(at, sizeof kPlaceholder - 1, *nonce);
  w->SetHtml(page);
  w->Run();
  bool gaveUp = w->GaveUp();
  close();
  // The window could no longer show the session and its stop button: the session ends
  // as a failure, and the help desk is not told that the user closed it.
  if (gaveUp) c.Abandon(session::kWindowFailed, kShutdownLimit);
  h.Finish();
  return true;
}

}  // namespace tervan::app
