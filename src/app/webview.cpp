#include "app/webview.h"

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace tervan::app {

namespace {

// The page's side of the bridge: a global function per binding that posts
// {id, name, args} and returns a promise, settled when the host evaluates
// __tervan.settle. `args` travels as a JSON text of its own so that the host can
// reject a call whose arguments do not decode while still knowing which call it was.
constexpr char kBootstrap[] = R"js((function () {
  'use strict';
  if (window.__tervan) return;
  const post = %POST%;
  const calls = new Map();
  let seq = 0;
  Object.defineProperty(window, '__tervan', { value: Object.freeze({
    bind(name) {
      window[name] = (...args) => new Promise((resolve, reject) => {
        const id = ++seq;
        calls.set(id, { resolve, reject });
        try {
          post(JSON.stringify({ id, name, args: JSON.stringify(args) }));
        } catch (e) {
          calls.delete(id);
          reject(e);
        }
      });
    },
    settle(id, ok, value) {
      const call = calls.get(id);
      if (!call) return;
      calls.delete(id);
      if (ok) call.resolve(value); else call.reject(new Error(value));
    }
  }) });
})();)js";

// ASCII only: "tervanReady" and "$a1" pass, while "", "1a" and "a-b" do not.
bool identifier(std::string_view s) {
  auto head = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; };
  if (s.empty() || !head(s[0])) return false;
  for (char c : s.substr(1))
    if (!head(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

std::string describe(Param p) { return p == Param::Text ? "a text" : "an object of texts"; }

}  // namespace

Result<std::vector<Arg>> DecodeArgs(std::string_view args, const std::vector<Param>& params) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(args);
  } catch (const nlohmann::json::exception& e) {
    return Fail(Error::New(std::string("arguments: ") + e.what()));
  }
  if (!j.is_array()) return Fail(Error::New("arguments: not an array"));
  // An equal count here keeps the indexing in the loop below within the array.
  if (j.size() != params.size())
    return Fail(Error::New("arguments: want " + std::to_string(params.size()) + ", got " +
                           std::to_string(j.size())));
  std::vector<Arg> out;
  size_t i = 0;
  for (Param p : params) {
    const auto& v = j[i++];
    // Captures i by reference after its increment, so the number reported counts from 1: a bad
    // first argument reads "argument 1".
    auto bad = [&] {
      return Fail(Error::New("argument " + std::to_string(i) + ": want " + describe(p)));
    };
    if (p == Param::Text) {
      if (!v.is_string()) return bad();
      out.emplace_back(v.get<std::string>());
      continue;
    }
    if (!v.is_object()) return bad();
    TextObject obj;
    // Member names are not checked, and {} gives an empty map, so a handler must cope with an
    // absent key.
    for (const auto& [key, member] : v.items()) {
      if (!member.is_string()) return bad();
      obj[key] = member.get<std::string>();
    }
    out.emplace_back(std::move(obj));
  }
  return out;
}

webView::Binding Typed(std::vector<Param> params,
                       std::function<Result<std::string>(const std::vector<Arg>&)> fn) {
  return [params = std::move(params), fn = std::move(fn)](std::string_view args) -> Result<std::string> {
    auto decoded = DecodeArgs(args, params);
    if (!decoded) return Fail(decoded.error());
    return fn(*decoded);
  };
}

bool engineBase::queue::Push(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  fns_.push_back(std::move(fn));
  return true;
}

// Takes the whole batch in one swap and runs it unlocked, so a function may itself call Push or
// Close without deadlock. What it pushes waits for a later Drain.
void engineBase::queue::Drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mu_);
    batch.swap(fns_);
  }
  for (auto& fn : batch) {
    {
      // Looked at again before each function: one that closes the queue stops the rest of its
      // batch.
      std::lock_guard lock(mu_);
      if (closed_) return;
    }
    fn();
  }
}

void engineBase::queue::Close() {
  // Declared before the lock, so it is destroyed after the unlock: destructors of captured values
  // never run while mu_ is held.
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(mu_);
  closed_ = true;
  dropped.swap(fns_);
}

engineBase::engineBase(std::string post) : post_(std::move(post)) {}

Error engineBase::Bind(const std::string& name, Binding fn) {
  if (!identifier(name)) return Error::New("bind: not a script identifier: " + name);
  if (!fn) return Error::New("bind: no function for " + name);
  // Done at the first binding, not in the constructor, where the back end's virtual functions
  // cannot be reached yet. It must precede the bind script below, which calls __tervan.
  if (bindings_.empty()) {
    std::string boot = kBootstrap;
    boot.replace(boot.find("%POST%"), 6, post_);
    addUserScript(boot);
    evalScript(boot);
  }
  bindings_[name] = std::move(fn);
  std::string js = "window.__tervan.bind(" + json::Quote(name) + ");";
  // Registered for documents loaded later, then evaluated for the one already open.
  addUserScript(js);
  evalScript(js);
  return {};
}

void engineBase::addUserScript(std::string js) {
  userScripts_.push_back(std::move(js));
  installUserScript(userScripts_.back());
}

void engineBase::expectPage(bool loading) {
  expectPage_ = loading;
  page_.reset();
}

bool engineBase::allowNavigation(const navigation& n) {
  if (n.newWindow) return false;
  if (expectPage_) {
    expectPage_ = false;
    page_ = n;
    return true;
  }
  return page_ && page_->id && n.id == page_->id;
}

// A document loaded from a text has the origin about:blank; a web view may name it by
// the address its navigation started with instead.
bool engineBase::fromPage(std::string_view source) const {
  return page_ && (source == page_->uri || source == "about:blank");
}

void engineBase::Dispatch(std::function<void()> fn) {
  // Every push wakes the loop: a lost or merged wake-up then never strands work.
  if (q_->Push(std::move(fn))) wake(q_);
}

void engineBase::onMessage(std::string_view msg) {
  std::string id, name, args;
  try {
    auto j = nlohmann::json::parse(msg);
    if (!j.is_object()) return;
    auto i = j.find("id");
    // The page numbers its calls from 1, so 0, a negative, a fraction or a text is no call id and
    // gets no reply.
    if (i == j.end() || !i->is_number_unsigned() || i->get<uint64_t>() == 0) return;
    id = std::to_string(i->get<uint64_t>());
    auto n = j.find("name");
    auto a = j.find("args");
    if (n == j.end() || !n->is_string() || a == j.end() || !a->is_string())
      return settle(id, false, json::Quote("malformed call"));
    name = n->get<std::string>();
    args = a->get<std::string>();
  } catch (const std::exception&) {
    return;  // not a call at all: there is no promise to settle
  }
  auto b = bindings_.find(name);
  if (b == bindings_.end()) return settle(id, false, json::Quote("no such function: " + name));
  // Starts as a failure, so a binding that throws still rejects the promise, with "internal
  // error".
  Result<std::string> r = Fail(Error::New("internal error"));
  try {
    r = b->second(args);
  } catch (...) {
    // The host guards its own handlers; this only keeps a stray fault inside the loop.
  }
  // An empty result would leave a gap in the script's argument list, hence "null".
  if (r) return settle(id, true, r->empty() ? "null" : *r);
  settle(id, false, json::Quote(r.error().text()));
}

// `json` enters the script as it stands, so it must already be valid JSON: id 7 with "null"
// evaluates window.__tervan.settle(7,true,null).
void engineBase::settle(const std::string& id, bool ok, const std::string& json) {
  evalScript("window.__tervan.settle(" + id + "," + (ok ? "true" : "false") + "," + json + ");");
}

}  // namespace tervan::app
