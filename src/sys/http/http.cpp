#include "sys/http/http.h"

#include <cctype>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "base/detached.h"
#include "base/sync.h"
#include "base/text.h"
#include "sys/http/http_backend.h"
#include "sys/program/env.h"

namespace tervan::sys::http {

const Error ErrTimeout = Error::New("timeout");
const Error ErrProxyAuth = Error::New("the proxy refused sign-in");

std::string Response::Get(std::string_view name) const {
  auto want = text::ToLowerASCII(name);
  for (const auto& h : headers)
    if (text::ToLowerASCII(h.name) == want) return h.value;
  return {};
}

// ---- The exchange ----

namespace {

using Steady = std::chrono::steady_clock;
using backend::Phase;

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool validToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos)
      return false;
  return true;
}

Error checkRequest(const Request& req, const URL& u, const Options& opt) {
  if (!validToken(req.method)) return Error::New("invalid method " + text::Quote(req.method));
  if ((u.scheme != "http" && u.scheme != "https") || u.host.empty())
    return Error::New("unsupported URL " + text::Quote(req.url));
  for (const auto& h : req.headers) {
    if (!validToken(h.name)) return Error::New("invalid header name " + text::Quote(h.name));
    for (char c : h.value)
      if (c == '\r' || c == '\n' || c == '\0') return Error::New("invalid value in header " + h.name);
  }
  if (opt.maxBody <= 0) return Error::New("body cap must be positive");
  return {};
}

// The part of a URL fit for an error text: no user information, no fragment.
std::string shown(URL u) {
  u.hasUserinfo = false;
  u.userinfo.clear();
  u.hasFragment = false;
  u.fragment.clear();
  return u.String();
}

struct Deadline {
  std::optional<Steady::time_point> at;
  const char* what = nullptr;
  void Min(Steady::time_point t, const char* w) {
    if (!at || t < *at) {
      at = t;
      what = w;
    }
  }
};

Deadline deadlineOf(Phase p, Steady::time_point since, const Limits& l, std::optional<Steady::time_point> overall) {
  Deadline d;
  if (overall) d.Min(*overall, "overall time limit");
  auto limit = [&](Duration lim, const char* w) {
    if (lim > Duration::zero()) d.Min(since + std::chrono::duration_cast<Steady::duration>(lim), w);
  };
  switch (p) {
    case Phase::Connecting: limit(l.connect, "connection set-up"); break;
    case Phase::Handshaking: limit(l.tls, "TLS handshake"); break;
    case Phase::Waiting: limit(l.headers, "awaiting response headers"); break;
    case Phase::Reading: break;
  }
  return d;
}

// What one request shares between the caller and the worker running it. The caller's
// hooks and its Response are touched only under `gate` and only while not `abandoned`,
// so nothing of the caller is used once Do has returned.
struct Hop : backend::Sink {
  const Options* opt;
  URL url;
  int requests;
  Response* resp;

  Mutex mu;
  CondVar cv;
  Phase phase = Phase::Connecting;
  Steady::time_point phaseAt = Steady::now();
  bool finished = false, cancelled = false;
  std::optional<Steady::time_point> sleepsUntil;  // set while the caller waits
  Error runErr;

  Mutex gate;
  bool abandoned = false;
  enum class Outcome { None, Final, Follow, Refused } outcome = Outcome::None;
  URL next;
  Error refusal, hookErr;

  Hop(const Options* o, URL u, int n, Response* r) : opt(o), url(std::move(u)), requests(n), resp(r) {}

  void Progress(Phase p) override {
    std::lock_guard lock(mu);
    if (p <= phase) return;
    phase = p;
    phaseAt = Steady::now();
    // The caller sleeps until its deadline and then looks at the phase again: it is
    // woken early only when the new phase's limit ends sooner.
    Deadline d = deadlineOf(p, phaseAt, opt->limits, std::nullopt);
    if (!sleepsUntil || (d.at && *d.at < *sleepsUntil)) cv.notify_all();
  }

  bool Head(int status, std::vector<Header> headers) override {
    std::lock_guard g(gate);
    if (abandoned) return false;
    resp->status = status;
    resp->headers = std::move(headers);
    std::string location = resp->Get("Location");
    if (isRedirect(status) && !location.empty() && opt->redirect) {
      auto target = ResolveURL(url, location);
      if (!target) {
        outcome = Outcome::Refused;
        refusal = Wrapw("redirect: ", target.error());
        return false;
      }
      target->hasFragment = false;
      target->fragment.clear();
      auto action = opt->redirect(*target, requests);
      if (!action) {
        outcome = Outcome::Refused;
        refusal = action.error();
        return false;
      }
      if (*action == RedirectAction::Follow) {
        outcome = Outcome::Follow;
        next = *target;
        return false;
      }
    }
    outcome = Outcome::Final;
    Progress(Phase::Reading);
    if (opt->onHead) hookErr = opt->onHead(*resp);
    return !hookErr;
  }

  bool Body(std::string_view chunk) override {
    std::lock_guard g(gate);
    if (abandoned) return false;
    int64_t room = opt->maxBody - resp->received;
    bool over = static_cast<int64_t>(chunk.size()) > room;
    if (over) chunk = chunk.substr(0, static_cast<size_t>(room));
    if (!chunk.empty() && opt->onBody) hookErr = opt->onBody(chunk);
    if (hookErr) return false;
    resp->received += static_cast<int64_t>(chunk.size());
    if (over) resp->overCap = true;
    return !over;
  }
};

// The threads that run exchanges. A worker that has finished waits a while for the
// next exchange instead of ending, so that a Console polled every few seconds costs no
// thread start per call. A worker cut loose by a cancelled call goes on tearing its
// connection down and only then takes other work; an orderly exit waits a little for
// the busy ones instead of ending the process halfway through a teardown.
class Workers {
 public:
  void Run(std::function<void()> job) {
    std::lock_guard lock(mu_);
    busy_++;
    if (idle_ > jobs_.size()) {
      jobs_.push_back(std::move(job));
      work_.notify_one();
      return;
    }
    try {
      startDetached([this, j = std::move(job)]() mutable { loop(std::move(j)); });
    } catch (...) {
      busy_--;
      throw;
    }
  }

  void Settle(Duration limit) {
    std::unique_lock lock(mu_);
    settled_.wait_for(lock, limit, [this] { return busy_ == 0; });
  }

 private:
  static constexpr auto kParked = std::chrono::seconds(30);

  void loop(std::function<void()> job) {
    for (;;) {
      job();
      job = nullptr;  // what the exchange held is let go before the worker counts as idle
      std::unique_lock lock(mu_);
      if (--busy_ == 0) settled_.notify_all();
      idle_++;
      bool more = work_.wait_for(lock, kParked, [this] { return !jobs_.empty(); });
      idle_--;
      if (!more) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
  }

  Mutex mu_;
  CondVar work_, settled_;
  std::deque<std::function<void()>> jobs_;
  size_t idle_ = 0;
  int busy_ = 0;
};

Workers& workers() {
  // Never destroyed: parked workers wait on it until the process ends.
  static Workers* w = new Workers;
  static struct AtExit {
    ~AtExit() { w->Settle(std::chrono::seconds(2)); }
  } atExit;
  return *w;
}

// Runs one request on a worker and waits for it, the context or a time limit. On an
// early return the worker is cut loose and its exchange aborted; it ends by itself.
Error waitHop(const Context& ctx, const std::shared_ptr<Hop>& hop, const std::shared_ptr<backend::Exchange>& ex,
              std::optional<Steady::time_point> overall) {
  workers().Run([h = hop, x = ex]() mutable {
    Error e = x->Run(*h);
    // Let go first, so that a caller who waited closes the exchange itself and finds its
    // connection back in the pool on the next call; one who gave up has let go already,
    // and the exchange is closed here.
    x.reset();
    std::lock_guard lock(h->mu);
    h->finished = true;
    h->runErr = e;
    h->cv.notify_all();
  });
  uint64_t ticket = ctx.AfterDone([hop] {
    std::lock_guard lock(hop->mu);
    hop->cancelled = true;
    hop->cv.notify_all();
  });
  Error why;
  {
    std::unique_lock lock(hop->mu);
    while (!hop->finished) {
      if (hop->cancelled) {
        why = ctx.Err();
        break;
      }
      Deadline d = deadlineOf(hop->phase, hop->phaseAt, hop->opt->limits, overall);
      if (d.at && Steady::now() >= *d.at) {
        why = Wrapv(ErrTimeout, d.what);
        break;
      }
      hop->sleepsUntil = d.at ? *d.at : Steady::time_point::max();
      if (d.at)
        hop->cv.wait_until(lock, *d.at);
      else
        hop->cv.wait(lock);
    }
  }
  ctx.Forget(ticket);
  if (!why) return {};
  {
    std::lock_guard g(hop->gate);
    hop->abandoned = true;
  }
  ex->Abort();
  return why;
}

}  // namespace

Result<Response> Do(const Context& ctx, const Request& req, const Options& opt) {
  auto u = ParseURL(req.url);
  if (!u) return Fail(u.error());
  u->hasFragment = false;
  u->fragment.clear();
  if (Error e = checkRequest(req, *u, opt)) return Fail(e);
  Getenv env = opt.env ? opt.env : Getenv([](const std::string& n) { return sys::Getenv(n); });
  std::optional<Steady::time_point> overall;
  if (opt.limits.overall > Duration::zero())
    overall = Steady::now() + std::chrono::duration_cast<Steady::duration>(opt.limits.overall);

  backend::Hop next{*u, req.method, req.headers, req.body, std::nullopt, opt.testTrustPEM};
  Response resp;
  for (int requests = 1;; requests++) {
    std::string prefix = next.method + " " + shown(next.url) + ": ";
    if (Error e = ctx.Err()) return Fail(Wrapw(prefix, e));
    // Chosen again for every address: a redirect may lead where another proxy, or
    // none, applies.
    auto proxy = ChooseProxy(ctx, next.url, env, overall);
    if (!proxy) return Fail(Wrapw(prefix, proxy.error()));
    next.proxy = *proxy;
    next.pool = next.method == "GET" || next.method == "HEAD" ? opt.pool : nullptr;
    auto ex = backend::Open(next);
    if (!ex) return Fail(Wrapw(prefix, ex.error()));

    resp = Response{};
    resp.url = shown(next.url);
    resp.requests = requests;
    auto hop = std::make_shared<Hop>(&opt, next.url, requests, &resp);
    Error cut = waitHop(ctx, hop, *ex, overall);
    // From here the worker no longer touches resp: it finished or was abandoned.
    switch (hop->outcome) {
      case Hop::Outcome::Final:
        if (hop->hookErr)
          resp.bodyErr = hop->hookErr;
        else if (cut)
          resp.bodyErr = cut;
        else if (!resp.overCap && hop->runErr)
          resp.bodyErr = hop->runErr;
        return resp;
      case Hop::Outcome::Refused:
        return Fail(Wrapw(prefix, hop->refusal));
      case Hop::Outcome::Follow:
        if (cut) return Fail(Wrapw(prefix, cut));
        break;
      case Hop::Outcome::None:
        if (cut) return Fail(Wrapw(prefix, cut));
        return Fail(Wrapw(prefix, hop->runErr ? hop->runErr : Error::New("no reply")));
    }
    if ((hop->next.scheme != "http" && hop->next.scheme != "https") || hop->next.host.empty())
      return Fail(Error::New(prefix + "redirect to unsupported address"));
    // As browsers do: 303, and 301/302 after a POST, continue as a GET without the body.
    int status = resp.status;
    if (status == 303 || ((status == 301 || status == 302) && next.method == "POST")) {
      if (next.method != "HEAD") next.method = "GET";
      next.body.clear();
      std::erase_if(next.headers, [](const Header& h) {
        auto n = text::ToLowerASCII(h.name);
        return n == "content-type" || n == "content-length";
      });
    }
    next.url = hop->next;
  }
}

}  // namespace tervan::sys::http
