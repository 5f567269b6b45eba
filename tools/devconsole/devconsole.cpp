/*
 * Serves the Console protocol from memory on two loopback servers, one plain and one TLS, which
 * share one handler and one state. A request goes from handle either to control, on plain http
 * alone, or through logAndMatch, where it is logged and may be delayed or given a substitute
 * reply, and then to api. One mutex guards the sessions, faults, log and counters, and one
 * condition variable wakes delayed requests, the keeper thread and Wait. The methods of Console
 * and the /control/ commands run the same Impl operations, so both ways of driving it behave
 * alike. The URLs are usable once Start has succeeded; Stop ends the threads and joins them.
 */
#include "devconsole.h"

#include <httplib.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "cert.h"

namespace tervan::devconsole {

namespace {

using Json = nlohmann::json;
using SysClock = std::chrono::system_clock;
using Steady = std::chrono::steady_clock;

constexpr std::string_view kPrefix = "/api/tervan/v1";
constexpr size_t kMaxLog = 1000;
const char* const kTechnician = "Marco Bianchi";

// The state moves from "pending" to "active" when taken, and ends as "closed" or "expired". An
// unset optional means that the event has not happened yet. reports and reportedAt grow together,
// so the same index names the same report in both.
struct Session {
  std::string id, token, code, state = "pending", technician;
  std::optional<StartOrder> start;
  Steady::time_point created = Steady::now();
  std::optional<SysClock::time_point> expires;
  std::vector<std::string> reports;
  std::optional<SysClock::time_point> startServed;
  std::vector<SysClock::time_point> reportedAt;
};

// Settings give seconds as doubles, and adding those directly to a time point would yield one of
// another type. The cast truncates to the clock's own tick: with nanosecond ticks, 1.5 s becomes
// 1,500,000,000.
template <class Rep, class Period>
Steady::duration steady(std::chrono::duration<Rep, Period> d) {
  return std::chrono::duration_cast<Steady::duration>(d);
}

std::string rfc3339(SysClock::time_point t) {
  std::time_t tt = SysClock::to_time_t(t);
  std::tm tm{};
  // Fills the caller's own buffer, where plain gmtime would share a static one between the server
  // threads.
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Decodes valid %XX pairs and copies everything else unchanged, so a malformed escape cannot make
// stoi throw: "a%2Fb" gives "a/b", while "%zz" stays "%zz". A plus sign is not turned into a
// space.
std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) && std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Keeps empty parts and returns at least one element, even for an empty string, so callers may
// read element 0 unchecked: "sessions/" gives "sessions" and "".
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= s.size()) {
    size_t j = s.find(sep, i);
    if (j == std::string_view::npos) j = s.size();
    out.emplace_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

void reply(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// An empty body counts as an object without members. Malformed JSON throws nothing and comes back
// as a discarded value, which fails the callers' is_object checks.
Json parseBody(const std::string& body) {
  if (body.empty()) return Json::object();
  return Json::parse(body, nullptr, false);
}

// A member of the wrong type is treated like a missing one: both give the default.
std::string str(const Json& j, const char* key, std::string def = "") {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : def;
}

double num(const Json& j, const char* key, double def) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<double>() : def;
}

// As a server writing Latin-1 would: each character up to U+00FF as one byte.
std::string toLatin1(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    // In UTF-8 the lead bytes C2 and C3 cover exactly U+0080 to U+00FF. For "é", C3 A9, the low
    // two bits of C3 give C0 and the low six of A9 give 29, together E9. Characters above that
    // range keep their UTF-8 bytes.
    if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
      out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

Json orderJSON(const StartOrder& o) { return {{"relay", o.relay}, {"key", o.key}, {"password", o.password}}; }

// Seconds since 1970 with their fraction, as the benchmarks compare them.
double unixSeconds(SysClock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

}  // namespace

struct Console::Impl {
  // Once the threads run, only autoTech changes, and that under mu; the other settings can
  // therefore be read without the lock.
  Settings settings;
  // Not recursive: a method that locks it must not be called with it held. find, refresh, take,
  // addLocked and status expect the caller to hold it.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Session> sessions;
  std::vector<Fault> faults;
  std::vector<Logged> log;
  // Counts requests now waiting out a fault's delay. Each one undoes its own increment, which is
  // why reset leaves the number alone.
  int held = 0;
  std::set<std::pair<bool, int>> peers;  // (tls, client port) of each API connection
  uint64_t generation = 0;  // bumped by reset, ending every delay
  bool stopping = false;
  Steady::time_point lastRequest = Steady::now();
  std::mt19937_64 rng{std::random_device{}()};

  httplib::Server http;
  std::unique_ptr<httplib::SSLServer> https;
  int httpPort = 0, httpsPort = 0;
  std::string certPEM;
  std::thread httpThread, httpsThread, keeper;
  bool started = false;

  // ---- state, under mu ----

  std::string random(const char* alphabet, int n) {
    std::string a = alphabet, out;
    for (int i = 0; i < n; i++) out += a[rng() % a.size()];
    return out;
  }

  // An empty ref means the newest session; otherwise the first whose id or code matches. The
  // pointer leads into the vector, so it holds only under mu and until a session is added or the
  // list is cleared.
  Session* find(const std::string& ref) {
    if (ref.empty()) return sessions.empty() ? nullptr : &sessions.back();
    for (auto& s : sessions)
      if (s.id == ref || s.code == ref) return &s;
    return nullptr;
  }

  // Expiry is applied lazily, when a session is about to be shown or served; no timer changes the
  // state.
  void refresh(Session& s) {
    if (s.state == "active" && s.expires && SysClock::now() >= *s.expires) s.state = "expired";
  }

  // Refuses sessions that are closed or expired. Taking an active one again replaces the
  // technician but keeps the first expiry.
  bool take(Session& s, const std::string& technician) {
    if (s.state != "pending" && s.state != "active") return false;
    s.state = "active";
    s.technician = technician;
    // The ratio of 60 makes the unit minutes while keeping fractions: a setting of 0.5 expires
    // after 30 seconds.
    if (!s.expires)
      s.expires = SysClock::now() + std::chrono::duration_cast<SysClock::duration>(
                                        std::chrono::duration<double, std::ratio<60>>(settings.sessionMinutes));
    return true;
  }

  // Empty arguments are replaced by random values; given ones are stored as they are, without a
  // check for duplicates. The returned reference is valid only until the next insertion, so add
  // copies the session before it unlocks.
  Session& addLocked(std::string id, std::string token, std::string code) {
    Session s;
    s.id = id.empty() ? random("0123456789abcdef", 16) : id;
    s.token = token.empty() ? random("0123456789abcdefghijklmnopqrstuvwxyz", 32) : token;
    if (code.empty()) {
      // Draws again until no session has this text as its code or id, since either can serve as a
      // ref.
      do code = random("0123456789", 6);
      while (find(code));
    }
    s.code = code;
    sessions.push_back(s);
    return sessions.back();
  }

  // ---- the technician's operations, shared by the C++ interface and /control/ ----

  bool takeRef(const std::string& ref, const std::string& technician) {
    std::lock_guard lock(mu);
    Session* s = find(ref);
    return s && take(*s, technician);
  }

  bool startRef(const std::string& ref, const StartOrder& order, std::string technician) {
    std::lock_guard lock(mu);
    Session* s = find(ref);
    if (!s) return false;
    // The name given wins, then the one already on the session, then the default.
    if (technician.empty()) technician = s->technician.empty() ? kTechnician : s->technician;
    // Comes before the order is stored, so a closed or expired session never receives one.
    if (!take(*s, technician)) return false;
    s->start = order;
    return true;
  }

  // Sets the state whatever it was before; false means only that no session matched.
  bool end(const std::string& ref, const char* state) {
    std::lock_guard lock(mu);
    Session* s = find(ref);
    if (s) s->state = state;
    return s;
  }

  Session add(const std::string& id, const std::string& token, const std::string& code) {
    std::lock_guard lock(mu);
    return addLocked(id, token, code);
  }

  // Here an empty ref selects every session, not the newest as in find. The result is a copy that
  // callers can read without the lock.
  std::vector<SessionInfo> list(const std::string& ref) {
    std::lock_guard lock(mu);
    std::vector<SessionInfo> out;
    for (auto& s : sessions) {
      if (!ref.empty() && s.id != ref && s.code != ref) continue;
      refresh(s);
      out.push_back({s.id, s.code, s.state, s.technician, s.start, s.reports, s.startServed, s.reportedAt});
    }
    return out;
  }

  void setAuto(std::optional<AutoTechnician> a) {
    std::lock_guard lock(mu);
    settings.autoTech = std::move(a);
  }

  void addFault(Fault f) {
    std::lock_guard lock(mu);
    faults.push_back(std::move(f));
  }

  void reset() {
    std::lock_guard lock(mu);
    sessions.clear();
    faults.clear();
    log.clear();
    peers.clear();
    settings.autoTech.reset();
    // Delayed requests compare this number with the one they started with, so the change releases
    // them, and the notification makes them look at once.
    generation++;
    cv.notify_all();
  }

  void quit() {
    std::lock_guard lock(mu);
    stopping = true;
    cv.notify_all();
  }

  // The automatic technician and the idle limit, looked at ten times a second.
  void keep() {
    std::unique_lock lock(mu);
    while (!stopping) {
      // Has no predicate: a notification or spurious wake-up merely brings the next pass forward.
      // The mutex is free during the wait.
      cv.wait_for(lock, std::chrono::milliseconds(100));
      // A request held by a delay counts as activity, so a delay longer than the idle limit does
      // not stop the console.
      if (settings.idleExitSeconds > 0 && held == 0 &&
          Steady::now() - lastRequest > steady(std::chrono::duration<double>(settings.idleExitSeconds))) {
        stopping = true;
        cv.notify_all();
      }
      if (!settings.autoTech) continue;
      const auto& a = *settings.autoTech;
      for (auto& s : sessions) {
        // Counted from the session's creation, not from when the automatic technician was set:
        // with a limit of 2 seconds, a request already pending for 5 is taken on the next pass.
        auto due = s.created + steady(std::chrono::duration<double>(a.afterSeconds));
        if (s.state == "pending" && Steady::now() >= due && take(s, a.technician)) s.start = a.start;
      }
    }
  }

  // ---- HTTP ----

  void handle(const httplib::Request& req, httplib::Response& res, bool tls) {
    // The raw target is preferred because its escapes are still intact; api splits it into
    // segments first and decodes the id afterwards.
    std::string target = req.target.empty() ? req.path : req.target;
    std::string path = target.substr(0, target.find('?'));
    {
      // The lock ends with this block because control and logAndMatch lock mu themselves.
      std::lock_guard lock(mu);
      lastRequest = Steady::now();
    }
    // Control calls renew the idle limit but are not logged, counted as connections or matched
    // against faults. Over TLS the same path goes to api like any other. The 9 is the length of
    // "/control/".
    if (!tls && path.starts_with("/control/")) return control(req, res, path.substr(9));
    {
      // A connection is known by the client's port for as long as it is open.
      std::lock_guard lock(mu);
      peers.emplace(tls, req.remote_port);
    }
    std::optional<Fault> fault = logAndMatch(req, target);
    // A fault with neither status nor location has only its delay to offer, already served in
    // logAndMatch; the request then gets its normal reply.
    if (fault && (fault->status || !fault->location.empty())) {
      res.status = fault->status ? fault->status : 302;
      if (!fault->location.empty()) res.set_header("Location", fault->location);
      std::string body = fault->latin1 ? toLatin1(fault->body) : fault->body;
      // Padding follows the Latin-1 conversion, so padTo counts the bytes actually sent. A longer
      // body is not cut.
      if (body.size() < fault->padTo) body.append(fault->padTo - body.size(), ' ');
      if (body.empty()) return;
      if (fault->trickleMs <= 0) return res.set_content(body, fault->contentType.c_str());
      res.set_content_provider(body.size(), fault->contentType.c_str(),
                               [body, pause = fault->trickleMs](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
                                 return sink.write(body.data() + offset, 1);
                               });
      return;
    }
    api(req, res, path);
  }

  // Records the request and takes the first fault that matches it, waiting out its delay.
  std::optional<Fault> logAndMatch(const httplib::Request& req, const std::string& target) {
    std::unique_lock lock(mu);
    Logged l{req.method, target, req.body, {}};
    for (const auto& [k, v] : req.headers) l.headers.emplace_back(k, v);
    if (log.size() >= kMaxLog) log.erase(log.begin());
    // Logged before any delay, so a test can see a request while it is still being held.
    log.push_back(std::move(l));
    std::optional<Fault> fault;
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if ((!it->method.empty() && it->method != req.method) ||
          (!it->path.empty() && target.find(it->path) == std::string::npos))
        continue;
      // Copied, because the entry may be erased on the next line and the lock is released during
      // the delay.
      fault = *it;
      // With times at 2, the first match leaves 1 and the second erases the entry. A value of 0 is
      // never counted down, so that fault stays until reset. The break below keeps the erased
      // iterator from being advanced.
      if (it->times > 0 && --it->times == 0) faults.erase(it);
      break;
    }
    if (fault && fault->delayMs > 0) {
      uint64_t gen = generation;
      held++;
      cv.notify_all();
      // Releases mu while waiting, so other requests and controls go on. Stop, or a reset that
      // changes the generation, ends the wait early.
      cv.wait_for(lock, std::chrono::milliseconds(fault->delayMs), [&] { return stopping || generation != gen; });
      held--;
      // Restarts the idle limit from the end of the delay.
      lastRequest = Steady::now();
    }
    return fault;
  }

  void api(const httplib::Request& req, httplib::Response& res, const std::string& path) {
    // The prefix may stand anywhere in the path, so a base path in front works:
    // "/x/api/tervan/v1/sessions/7" splits into "sessions" and "7".
    auto at = path.find(std::string(kPrefix) + "/");
    if (at == std::string::npos) return reply(res, 404, {{"error", "not_found"}});
    auto parts = split(std::string_view(path).substr(at + kPrefix.size() + 1), '/');
    if (parts[0] != "sessions") return reply(res, 404, {{"error", "not_found"}});
    // Must come before the lock below, since create locks mu through add.
    if (parts.size() == 1 && req.method == "POST") return create(req, res);
    if (parts.size() < 2 || parts.size() > 3 || (parts.size() == 3 && parts[2] != "report"))
      return reply(res, 404, {{"error", "not_found"}});
    std::lock_guard lock(mu);
    Session* s = nullptr;
    // Decoding each segment after the split lets an id contain a slash: "a%2Fb" stays one segment
    // and matches the id "a/b".
    for (auto& x : sessions)
      if (x.id == percentDecode(parts[1])) s = &x;
    if (!s) return reply(res, 404, {{"error", "not_found"}});
    if (req.get_header_value("X-Tervan-Token") != s->token) return reply(res, 401, {{"error", "unauthorized"}});
    // Done before the reply is built, so a session past its time reports "expired" and no longer
    // carries its start order.
    refresh(*s);
    if (parts.size() == 2 && req.method == "GET") {
      Json j = status(*s);
      // Records only the first reply that carries an order; later polls leave the time unchanged.
      if (j.contains("start") && !s->startServed) s->startServed = SysClock::now();
      return reply(res, 200, j);
    }
    if (parts.size() == 3 && req.method == "POST") {
      Json r = parseBody(req.body);
      if (!r.is_object() || !r.contains("status") || !r["status"].is_string())
        return reply(res, 400, {{"error", "bad_request"}});
      s->reports.push_back(req.body);
      s->reportedAt.push_back(SysClock::now());
      std::string st = r["status"];
      // A final report closes the session, but one already expired keeps that state. The report
      // itself is stored in either case.
      if ((st == "stopped" || st == "cancelled" || st == "failed") && (s->state == "pending" || s->state == "active"))
        s->state = "closed";
      res.status = 204;
      return;
    }
    reply(res, 405, {{"error", "method_not_allowed"}});
  }

  // The expiry and the start order are given only while the session is active, even though the
  // session keeps both afterwards.
  Json status(const Session& s) {
    Json j = {{"status", s.state}, {"office_open", settings.officeOpen}};
    if (!s.technician.empty()) j["technician"] = s.technician;
    if (s.expires && s.state == "active") j["expires_at"] = rfc3339(*s.expires);
    if (s.start && s.state == "active") j["start"] = orderJSON(*s.start);
    return j;
  }

  void create(const httplib::Request& req, httplib::Response& res) {
    Json r = parseBody(req.body);
    if (!r.is_object()) return reply(res, 400, {{"error", "bad_request"}});
    Json errors = Json::object(), fields = Json::array();
    for (const char* f : {"name", "contact", "problem"}) {
      // Missing, non-string and blank values all count as empty. Every failing field is collected,
      // so one reply names them all.
      if (str(r, f).find_first_not_of(" \t\r\n") == std::string::npos) {
        errors[f] = Json::array({"campo obbligatorio"});
        fields.push_back(f);
      }
    }
    if (!fields.empty()) return reply(res, 422, {{"errors", errors}, {"fields", fields}});
    Session s = add("", "", "");
    reply(res, 201, {{"session_id", s.id}, {"token", s.token}, {"code", s.code}, {"poll_every", settings.pollEvery}});
  }

  void control(const httplib::Request& req, httplib::Response& res, const std::string& what);
};

void Console::Impl::control(const httplib::Request& req, httplib::Response& res, const std::string& what) {
  Json in = parseBody(req.body);
  if (!in.is_object()) return reply(res, 400, {{"error", "body is not a JSON object"}});
  std::string ref = str(in, "id", str(in, "code"));
  // An id in the query string overrides the one in the body, which itself goes before the code;
  // this lets a GET without a body choose a session.
  if (auto q = req.get_param_value("id"); !q.empty()) ref = q;
  auto done = [&](bool ok) { reply(res, ok ? 200 : 404, ok ? Json{{"ok", true}} : Json{{"error", "no such request"}}); };
  StartOrder order{str(in, "relay"), str(in, "key"), str(in, "password")};
  // Both names give the same list, and an empty ref gives all sessions.
  if (what == "sessions" || what == "reports") {
    Json out = Json::array();
    for (const auto& s : list(ref)) {
      Json j = {{"session_id", s.id}, {"code", s.code}, {"status", s.state}, {"technician", s.technician}};
      if (s.start) j["start"] = orderJSON(*s.start);
      if (s.startServed) j["start_served_at"] = unixSeconds(*s.startServed);
      Json reps = Json::array(), at = Json::array();
      // Reports are kept as raw text and parsed here, so they appear as nested JSON rather than as
      // quoted strings.
      for (const auto& b : s.reports) reps.push_back(Json::parse(b, nullptr, false));
      for (const auto& t : s.reportedAt) at.push_back(unixSeconds(t));
      j["reports"] = reps;
      j["reported_at"] = at;
      out.push_back(j);
    }
    return reply(res, 200, out);
  }
  if (what == "create") {
    Session s = add(str(in, "session_id"), str(in, "token"), str(in, "code"));
    return reply(res, 200, {{"session_id", s.id}, {"token", s.token}, {"code", s.code}});
  }
  if (what == "take") return done(takeRef(ref, str(in, "technician", kTechnician)));
  if (what == "start") return done(startRef(ref, order, str(in, "technician")));
  if (what == "close") return done(end(ref, "closed"));
  if (what == "expire") return done(end(ref, "expired"));
  if (what == "auto") {
    // Only a literal true under "off" removes the automatic technician; any other call sets one,
    // with defaults for what is missing.
    if (auto off = in.find("off"); off != in.end() && off->is_boolean() && off->get<bool>())
      setAuto(std::nullopt);
    else
      setAuto(AutoTechnician{num(in, "after_seconds", 2), str(in, "technician", kTechnician), order});
    return done(true);
  }
  if (what == "fault") {
    Fault f;
    f.method = str(in, "method");
    f.path = str(in, "path");
    f.times = static_cast<int>(num(in, "times", 1));
    f.delayMs = static_cast<int>(num(in, "delay_ms", 0));
    f.status = static_cast<int>(num(in, "status", 0));
    f.body = str(in, "body");
    f.padTo = static_cast<size_t>(num(in, "pad_to", 0));
    f.contentType = str(in, "content_type", "application/json");
    f.location = str(in, "location");
    if (auto l = in.find("latin1"); l != in.end() && l->is_boolean()) f.latin1 = l->get<bool>();
    f.trickleMs = static_cast<int>(num(in, "trickle_ms", 0));
    addFault(std::move(f));
    return done(true);
  }
  if (what == "requests") {
    Json out = Json::array();
    std::lock_guard lock(mu);
    for (const auto& l : log) {
      Json h = Json::array();
      // Headers go out as pairs in an array, so repeated names survive, which an object's keys
      // would not allow.
      for (const auto& [k, v] : l.headers) h.push_back({k, v});
      out.push_back({{"method", l.method}, {"target", l.target}, {"body", l.body}, {"headers", h}});
    }
    return reply(res, 200, out);
  }
  if (what == "held") {
    std::lock_guard lock(mu);
    return reply(res, 200, {{"held", held}});
  }
  if (what == "connections") {
    std::lock_guard lock(mu);
    return reply(res, 200, {{"connections", peers.size()}});
  }
  if (what == "cert") return res.set_content(certPEM, "application/x-pem-file");
  if (what == "reset") {
    reset();
    return done(true);
  }
  if (what == "quit") {
    // Only raises the flag and wakes the waiters; the servers run on until Stop, so this request
    // can still be answered.
    quit();
    return done(true);
  }
  reply(res, 404, {{"error", "unknown control " + what}});
}

Console::Console(Settings s) : impl_(std::make_unique<Impl>()) { impl_->settings = std::move(s); }

// Stop is needed here because destroying a std::thread that is still joinable terminates the
// program.
Console::~Console() { Stop(); }

// Each early return happens before a thread exists and leaves started false, so Stop after a
// failed Start has nothing to join.
std::string Console::Start() {
  Impl& m = *impl_;
  auto cert = MakeSelfSigned();
  if (!cert) return "cannot make a certificate";
  m.certPEM = cert->pem;
  m.https = std::make_unique<httplib::SSLServer>(cert->x509.get(), cert->key.get());
  if (!m.https->is_valid()) return "cannot set up TLS";
  for (auto [srv, tls] : {std::pair<httplib::Server*, bool>{&m.http, false}, {m.https.get(), true}}) {
    // The loop variable tls is captured by value, giving each server's handler its own flag for
    // which side a request came in on.
    auto h = [&m, tls](const httplib::Request& req, httplib::Response& res) { m.handle(req, res, tls); };
    srv->Get(".*", h).Post(".*", h).Put(".*", h).Delete(".*", h).Patch(".*", h).Options(".*", h);
  }
  // As a web server in front of a real Console: a kept connection serves many
  // requests (cpp-httplib's own default closes it after five).
  for (httplib::Server* srv : {static_cast<httplib::Server*>(&m.http), static_cast<httplib::Server*>(m.https.get())})
    srv->set_keep_alive_timeout(m.settings.keepAliveSeconds).set_keep_alive_max_count(1000);
  // Both ports are chosen by the system and known before the threads start, so the URLs are right
  // as soon as Start returns.
  m.httpPort = m.http.bind_to_any_port("127.0.0.1");
  m.httpsPort = m.https->bind_to_any_port("127.0.0.1");
  if (m.httpPort <= 0 || m.httpsPort <= 0) return "cannot listen on 127.0.0.1";
  m.httpThread = std::thread([&m] { m.http.listen_after_bind(); });
  m.httpsThread = std::thread([&m] { m.https->listen_after_bind(); });
  m.keeper = std::thread([&m] { m.keep(); });
  m.started = true;
  return {};
}

std::string Console::HTTPURL() const { return "http://127.0.0.1:" + std::to_string(impl_->httpPort); }
std::string Console::HTTPSURL() const { return "https://127.0.0.1:" + std::to_string(impl_->httpsPort); }
std::string Console::CertPEM() const { return impl_->certPEM; }

void Console::Stop() {
  Impl& m = *impl_;
  // Must precede the joins: it releases delayed handlers and ends the keeper's loop. Nothing sets
  // stopping back to false.
  m.quit();
  // Makes a second call harmless, such as the destructor's after an explicit Stop, and keeps https
  // from being used when Start never created it.
  if (!m.started) return;
  m.started = false;
  m.http.stop();
  m.https->stop();
  m.httpThread.join();
  m.httpsThread.join();
  m.keeper.join();
}

void Console::Quit() { impl_->quit(); }

void Console::Wait() {
  std::unique_lock lock(impl_->mu);
  // The condition variable is also notified for resets and new delays, so the predicate lets only
  // a stop through.
  impl_->cv.wait(lock, [this] { return impl_->stopping; });
}

std::vector<SessionInfo> Console::Sessions() { return impl_->list(""); }
bool Console::Take(const std::string& ref, const std::string& technician) { return impl_->takeRef(ref, technician); }
// The empty technician lets startRef keep the session's present one or fall back to the default.
bool Console::SendStart(const std::string& ref, const StartOrder& order) { return impl_->startRef(ref, order, ""); }
bool Console::Close(const std::string& ref) { return impl_->end(ref, "closed"); }
bool Console::Expire(const std::string& ref) { return impl_->end(ref, "expired"); }
void Console::SetAuto(std::optional<AutoTechnician> a) { impl_->setAuto(std::move(a)); }
void Console::Add(const std::string& id, const std::string& token, const std::string& code) {
  impl_->add(id, token, code);
}
void Console::AddFault(Fault f) { impl_->addFault(std::move(f)); }
void Console::Reset() { impl_->reset(); }

std::vector<Logged> Console::Requests() {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

int Console::Connections() {
  std::lock_guard lock(impl_->mu);
  return static_cast<int>(impl_->peers.size());
}

int Console::Held() {
  std::lock_guard lock(impl_->mu);
  return impl_->held;
}

}  // namespace tervan::devconsole
