#pragma once
// A web-view back end for tests: it keeps the shared engine (bindings, promise
// settling, dispatch queue, user scripts, the window's policy) and replaces the window
// by a record of what the host asked of it. Run is a loop on the calling thread that
// serves queued functions and calls "from the page" that the test injects with Call.
// Like a real back end, it loads the page through a navigation of its own and hears
// only messages whose source the policy takes for the page's.
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/webview.h"
#include "base/json.h"
#include "base/sync.h"

namespace tervan::app::testing {

// The page's side as the test sees it; shared with the test, so it outlives the view.
struct PageRecord {
  Mutex mu;
  CondVar cv;
  std::vector<std::string> userScripts;
  std::vector<std::string> renders;  // the JSON given to each window.tervanRender, in order
  std::vector<std::string> html;     // every document loaded
  std::map<uint64_t, std::pair<bool, std::string>> replies;  // call id: resolved?, value
  std::vector<uint64_t> ran;         // dispatch numbers, in the order they ran
  bool running = false, terminated = false, destroyed = false;
  bool overlapped = false, offThread = false;  // a dispatched function ran beside another; script ran off the loop
  bool throwOnTerminate = false;

  // Waits until pred holds; false after a generous guard, so a hang fails instead of stalling.
  template <class P>
  bool Await(P pred) {
    std::unique_lock l(mu);
    return cv.wait_for(l, std::chrono::seconds(60), pred);
  }
};

class FakeView final : public engineBase {
 public:
  // Where the fake web view says the page's document lies.
  static constexpr char kPage[] = "data:text/html;charset=utf-8,page";

  explicit FakeView(std::shared_ptr<PageRecord> rec)
      : engineBase("s => window.__fakePost(s)"), rec_(std::move(rec)), loop_(std::this_thread::get_id()) {}

  // A call from the page: the JSON text of its arguments as the page script would send it.
  // Returns the settlement (resolved?, JSON value or error text), or none without one.
  std::optional<std::pair<bool, std::string>> Call(const std::string& name, const std::string& args) {
    // The view may be gone by the time the answer is read (tervanClose): only the
    // record is touched after the call is handed over.
    auto rec = rec_;
    uint64_t id;
    {
      std::lock_guard l(rec_->mu);
      id = ++nextCall_;
      inbox_.push_back({kPage, CallText(id, name, args)});
    }
    rec->cv.notify_all();
    std::optional<std::pair<bool, std::string>> out;
    // A loop that has ended answers nothing more.
    rec->Await([&] {
      auto it = rec->replies.find(id);
      if (it != rec->replies.end()) out = it->second;
      return out.has_value() || (rec->terminated && !rec->running);
    });
    return out;
  }

  // A call as the bootstrap posts it, from any thread, for Post.
  static std::string CallText(uint64_t id, const std::string& name, const std::string& args) {
    return json::Object().Int("id", static_cast<long long>(id)).Str("name", name).Str("args", args).Done();
  }

  // A message as given (a malformed call, say), from the document at `source`; any
  // thread. Nothing waits for its answer.
  void Post(const std::string& raw, const std::string& source = kPage) {
    {
      std::lock_guard l(rec_->mu);
      inbox_.push_back({source, raw});
    }
    rec_->cv.notify_all();
  }

  // The web view is about to navigate, or to open a window: whether it may (window's
  // thread).
  bool Navigates(const navigation& n) { return allowNavigation(n); }
  // Whether a message from the document at `source` is taken for the page's (window's
  // thread).
  bool Hears(std::string_view source) const { return fromPage(source); }
  using engineBase::userScripts;

  void Dispatch(std::function<void()> fn) override {
    uint64_t n;
    {
      std::lock_guard l(rec_->mu);
      n = ++nextDispatch_;
    }
    engineBase::Dispatch([this, n, fn = std::move(fn)] {
      bool overlapped = busy_.exchange(true);
      {
        std::lock_guard l(rec_->mu);
        rec_->overlapped |= overlapped;
        rec_->offThread |= std::this_thread::get_id() != loop_;
        rec_->ran.push_back(n);
      }
      fn();
      busy_ = false;
    });
  }

  void Destroy() override {
    closeQueue();
    std::lock_guard l(rec_->mu);
    rec_->destroyed = true;
    rec_->cv.notify_all();
  }

  // On the thread that made the view, as a window's loop runs on the thread that made it.
  void Run() override {
    (void)Navigates({.uri = kPage, .id = 1});  // refused without SetHtml: no page to hear
    std::unique_lock l(rec_->mu);
    rec_->running = true;
    rec_->cv.notify_all();
    while (!rec_->terminated) {
      rec_->cv.wait(l, [&] { return rec_->terminated || woken_ || !inbox_.empty(); });
      if (rec_->terminated) break;
      if (woken_) {
        woken_ = false;
        l.unlock();
        dispatchQueue()->Drain();
        l.lock();
        continue;
      }
      auto [source, msg] = std::move(inbox_.front());
      inbox_.pop_front();
      l.unlock();
      if (fromPage(source)) onMessage(msg);
      l.lock();
    }
    rec_->running = false;
    rec_->cv.notify_all();
  }

  // The page's navigation starts when the loop runs, as a web view's starts a moment later.
  void SetHtml(const std::string& html) override {
    {
      std::lock_guard l(rec_->mu);
      rec_->html.push_back(html);
    }
    expectPage();
  }

  void Terminate() override {
    closeQueue();
    std::lock_guard l(rec_->mu);
    if (rec_->throwOnTerminate) throw std::runtime_error("back end fault");
    rec_->terminated = true;
    rec_->cv.notify_all();
  }

 protected:
  void installUserScript(const std::string& js) override {
    std::lock_guard l(rec_->mu);
    rec_->userScripts.push_back(js);
  }

  void evalScript(const std::string& js) override {
    static const std::string render = "window.tervanRender(", settle = "window.__tervan.settle(";
    std::lock_guard l(rec_->mu);
    rec_->offThread |= std::this_thread::get_id() != loop_;
    if (js.starts_with(render) && js.ends_with(");")) {
      rec_->renders.push_back(js.substr(render.size(), js.size() - render.size() - 2));
    } else if (js.starts_with(settle) && js.ends_with(");")) {
      // settle(<id>,<true|false>,<json>);
      std::string body = js.substr(settle.size(), js.size() - settle.size() - 2);
      size_t a = body.find(','), b = body.find(',', a + 1);
      rec_->replies[std::stoull(body.substr(0, a))] = {body.substr(a + 1, b - a - 1) == "true", body.substr(b + 1)};
    }
    rec_->cv.notify_all();
  }

  void wake(std::shared_ptr<queue>) override {
    {
      std::lock_guard l(rec_->mu);
      woken_ = true;
    }
    rec_->cv.notify_all();
  }

 private:
  std::shared_ptr<PageRecord> rec_;
  std::deque<std::pair<std::string, std::string>> inbox_;  // source, message; under rec_->mu
  bool woken_ = false;                                      // under rec_->mu
  uint64_t nextCall_ = 0, nextDispatch_ = 0;
  const std::thread::id loop_;
  std::atomic<bool> busy_{false};
};

}  // namespace tervan::app::testing
