#include "app/cli.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/detached.h"
#include "base/rfc3339.h"
#include "base/sync.h"
#include "base/text.h"
#include "session/codes.h"
#include "sys/time/localtime.h"

namespace tervan::app {

using session::View;

const std::array<cliField, 4> cliFields = {{
    {"name", "Nome e cognome", "", 2, 120},
    {"company", "Azienda", "", 2, 160},
    {"contact", "Telefono o email", "ti richiamiamo qui se la connessione non parte", 3, 160},
    {"problem", "Di cosa hai bisogno? (facoltativo)", "", 0, 500},
}};

bool cliField::valid(std::string_view s) const {
  size_t n = text::Count(s);
  return n >= min && n <= max;
}

namespace {

constexpr std::pair<std::string_view, std::string_view> kMessages[] = {
    // Outcome and notice codes (session/codes.h and the packages' outcome errors).
    {"cleanup_pending",
     "La sessione di assistenza precedente non è stata chiusa del tutto: la tua configurazione di RustDesk "
     "non è ancora stata ripristinata. Riavvia il computer e riapri Quillo Tervan; se questo avviso resta, chiamaci."},
    {"wayland",
     "Stai usando una sessione Wayland: il tecnico vedrà lo schermo solo dopo il tuo consenso di sistema e "
     "potrebbe non poter usare mouse e tastiera. Se puoi, esci e rientra scegliendo la sessione «X11» (o «Xorg»)."},
    {"invalid", "Controlla i campi indicati."},
    {"network", "Non riesco a raggiungere Quillo. Controlla la connessione a internet e riprova."},
    {"already_open", "Hai già una richiesta di assistenza aperta."},
    {"rate_limited", "Troppe richieste, riprova più tardi oppure chiamaci."},
    {"queue_full", "In questo momento ci sono troppe richieste in coda. Riprova tra poco oppure chiamaci."},
    {"server_error", "Il servizio Quillo non ha risposto correttamente. Riprova tra poco."},
    {"unauthorized", "La richiesta non è più valida. Aprine una nuova."},
    {"failed", "La sessione è stata chiusa per un errore. Aprine una nuova."},
    {"rustdesk_already_running", "RustDesk è già aperto su questo computer. Chiudilo e riprova."},
    {"unsupported_platform", "Questo sistema non è ancora supportato da Quillo Tervan."},
    {"download_failed",
     "Non riesco a scaricare il programma di collegamento. Controlla la connessione e riprova."},
    {"relay_unreachable",
     "Il server di collegamento Quillo non risponde. Controlla che la rete non blocchi la connessione."},
    {"rustdesk_exited", "Il programma di collegamento si è chiuso. La sessione è terminata."},
    {"console_unreachable",
     "Il collegamento con Quillo si è interrotto: per sicurezza la sessione è stata chiusa."},
    {"teardown_incomplete", "Non sono riuscito a chiudere del tutto il collegamento. Riavvia il computer."},
    {"unsafe_ipc_dir",
     "Il sistema non è in uno stato sicuro per avviare il collegamento. Riavvia il computer e riprova."},
    {"cancelled", "Richiesta annullata. Nessuno si è collegato e i file temporanei sono stati rimossi."},
    {"stopped_by_you", "Assistenza terminata. Il collegamento è chiuso e i file temporanei sono stati rimossi."},
    {"closed_by_you", "Assistenza terminata. Il collegamento è chiuso e i file temporanei sono stati rimossi."},
    {"technician_closed",
     "Il tecnico ha chiuso la sessione. Il collegamento è chiuso e i file temporanei sono stati rimossi."},
    {"expired", "La sessione ha raggiunto il tempo massimo ed è stata chiusa."},
    // The text mode's own lines: the help desk's number and the warning before the form.
    {"helpdesk_phone", "Assistenza Quillo: "},
    {"scam_warning",
     "Quillo non telefona mai per primo per farti installare questo programma: vai avanti solo se hai chiesto "
     "tu assistenza."},
};

constexpr size_t kMaxLine = 65536;  // one input line with its line end
constexpr size_t kMaxQueuedViews = 16;

constexpr std::string_view kOffline = "Collegamento con Quillo interrotto, sto riprovando…";

// Characters that must not reach the Console or the terminal as they are: C0 and
// C1 controls, zero-width characters and direction marks, line and paragraph
// separators, bidirectional embeddings, overrides and isolates. The Arabic letter
// mark, the word joiner and U+FEFF belong to the same families (a file saved with a
// byte order mark and redirected to standard input starts with U+FEFF).
bool scrubbed(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || c == 0x2060 || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// Each run of scrubbed characters becomes one space; invalid bytes pass unchanged.
std::string scrub(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool in_run = false;
  for (size_t i = 0; i < s.size();) {
    text::Rune r = text::Decode(s, i);
    bool hit = !(r.cp == text::kReplacement && r.size == 1) && scrubbed(r.cp);
    if (!hit)
      out.append(s.substr(i, r.size));
    else if (!in_run)
      out += ' ';
    in_run = hit;
    i += r.size;
  }
  return out;
}

// ", termina da sola alle HH:MM" in the computer's zone, or nothing when the
// expiry does not read as RFC 3339.
std::string expiryPart(const std::string& at) {
  auto z = ParseRFC3339(at);
  if (!z) return "";
  using namespace std::chrono;
  long long secs = floor<seconds>(z->t).time_since_epoch().count() + sys::Local(z->t).offset;
  long long in_day = (secs % 86400 + 86400) % 86400;
  char hm[8];
  std::snprintf(hm, sizeof hm, "%02lld:%02lld", in_day / 3600, in_day / 60 % 60);
  return std::string(", termina da sola alle ") + hm;
}

std::string line(std::string_view s) { return std::string(s) + "\n"; }

std::string viewText(const View& v) {
  // Texts from the Console go to a terminal: no escape sequences or line breaks.
  const std::string code = scrub(v.Code), tech = scrub(v.Technician);
  const std::string& s = v.Screen;
  if (s == session::kScreenSending) return line("Invio della richiesta…");
  if (s == session::kScreenWait) {
    std::string t = "\nRichiesta inviata. Se ti chiamiamo, comunica questo codice: " + code +
                    "\nIn attesa del tecnico. Lascia aperto questo terminale.\n";
    if (!v.OfficeOpen)
      t += line("Siamo fuori orario: la richiesta resta in coda e ti ricontattiamo al recapito indicato.");
    return t;
  }
  if (s == session::kScreenConnecting)
    return tech + " (tecnico Quillo) ha preso in carico la richiesta. Preparo il collegamento sicuro…\n";
  if (s == session::kScreenLive) {
    if (v.Offline) return line(kOffline);
    return "SESSIONE ATTIVA: " + tech + " vede il tuo schermo e può usare mouse e tastiera" +
           expiryPart(v.ExpiresAt) + ".\n";
  }
  if (s == session::kScreenEnd) return line(cliMessage(v.Message));
  if (s == session::kScreenNone)
    return "Nessun tecnico disponibile ora. La richiesta " + code +
           " resta registrata e ti ricontattiamo al recapito indicato.\n";
  if (s == session::kScreenError) {
    std::string t(cliMessage(v.Message));
    if (t.empty()) {
      t = "Il collegamento non è partito. Riprova";
      // Without a request there is no code to quote.
      t += code.empty() ? "." : ", oppure comunica al tecnico il codice " + code + ".";
    }
    return "Errore: " + t + "\n";
  }
  if (s == session::kScreenForm) {
    // A plain form (nothing rejected) has nothing to say.
    if (v.Message.empty() && v.Fields.empty()) return "";
    std::string t(cliMessage(session::kInvalid));
    std::vector<std::string> names;
    for (const auto& f : v.Fields) names.push_back(scrub(f));
    if (!names.empty()) t += " " + text::JoinStrings(names, ", ");
    return line(t);
  }
  return v.Offline ? line(kOffline) : "";
}

// What decides whether a view is printed again. The office flag is part of it so
// that the out-of-hours line appears when the Console reports it after the first
// waiting view.
struct PrintKey {
  std::string screen, message, technician;
  bool office_open, offline;
  bool operator==(const PrintKey&) const = default;
};

PrintKey keyOf(const View& v) { return {v.Screen, v.Message, v.Technician, v.OfficeOpen, v.Offline}; }

// Input lines and rendered views, shared by the reader thread, the render hook and
// the main flow; whichever holds it last frees it.
struct Inbox {
  Mutex mu;
  CondVar cv;
  std::optional<std::string> line;  // at most one: the reader waits until it is taken
  bool input_done = false;          // end of input or a failed read
  bool abandoned = false;           // the text mode is over: the reader stops
  std::deque<View> views;
};

// The writer and the last print key, shared by the render hook and the main flow.
struct Printer {
  explicit Printer(Writer w) : out(std::move(w)) {}
  void write(std::string_view s) {
    if (s.empty()) return;
    std::lock_guard lk(write_mu);
    out(s);
  }

  Mutex write_mu;
  Writer out;
  Mutex key_mu;  // held from the key comparison through printing and queueing
  std::optional<PrintKey> last;
};

// Waits until the slot is free; false once the text mode is over.
bool handLine(Inbox& b, std::string l) {
  std::unique_lock lk(b.mu);
  b.cv.wait(lk, [&] { return !b.line || b.abandoned; });
  if (b.abandoned) return false;
  b.line = std::move(l);
  b.cv.notify_all();
  return true;
}

std::string withoutCR(std::string l) {
  if (!l.empty() && l.back() == '\r') l.pop_back();
  return l;
}

}  // namespace

void readLines(const Reader& in, const std::function<bool(std::string)>& hand) {
  std::string pending;
  char buf[4096];
  for (bool eof = false;;) {
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      if (nl + 1 > kMaxLine) return;
      std::string l = withoutCR(pending.substr(0, nl));
      pending.erase(0, nl + 1);
      if (!hand(std::move(l))) return;
    }
    if (pending.size() > kMaxLine) return;
    if (eof) {
      if (!pending.empty()) hand(withoutCR(std::move(pending)));
      return;
    }
    size_t n = in(buf, sizeof buf);
    if (n == 0)
      eof = true;
    else
      pending.append(buf, std::min(n, sizeof buf));
  }
}

namespace {

void closeInput(Inbox& b) {
  std::lock_guard lk(b.mu);
  b.input_done = true;
  b.cv.notify_all();
}

void startReader(const std::shared_ptr<Inbox>& box, Reader in) {
  try {
    startDetached([box, in = std::move(in)] {
      try {
        readLines(in, [&](std::string l) { return handLine(*box, std::move(l)); });
      } catch (...) {
        // A reader that throws is a failed read: the input is over.
      }
      closeInput(*box);
    });
  } catch (const std::system_error&) {
    closeInput(*box);  // no thread, no input
  }
}

void queueView(Inbox& b, const View& v) {
  std::lock_guard lk(b.mu);
  // Dropping the oldest keeps the newest view, which decides whether the mode is over.
  if (b.views.size() >= kMaxQueuedViews) b.views.pop_front();
  b.views.push_back(v);
  b.cv.notify_all();
}

std::function<void(const View&)> renderHook(std::shared_ptr<Printer> p, std::shared_ptr<Inbox> box) {
  return [p = std::move(p), box = std::move(box)](const View& v) {
    std::lock_guard lk(p->key_mu);
    PrintKey k = keyOf(v);
    if (p->last == k) return;
    p->last = std::move(k);
    try {
      p->write(viewText(v));
    } catch (...) {
      // A failed write must not become a fault of the controller task showing the view.
    }
    queueView(*box, v);
  };
}

class Session {
 public:
  Session(session::Controller& c, Inbox& box, Printer& out) : c_(c), box_(box), out_(out) {}

  void run() {
    std::vector<size_t> ask = {0, 1, 2, 3};
    for (;;) {
      if (!askFields(ask)) return;
      c_.Submit(api::Request{.Name = answers_[0], .Company = answers_[1], .Contact = answers_[2],
                             .Problem = answers_[3]});
      View v = waitNot(session::kScreenSending);
      if (v.Screen != session::kScreenForm) {
        if (session::endsSession(v.Screen)) return;
        break;
      }
      ask = rejected(v.Fields);
    }
    if (!invite()) return;
    follow();
  }

 private:
  // False when the input ended before every field had an answer.
  bool askFields(const std::vector<size_t>& which) {
    for (size_t i : which) {
      const cliField& f = cliFields[i];
      for (;;) {
        std::string prompt(f.label);
        if (!f.hint.empty()) prompt += " (" + std::string(f.hint) + ")";
        out_.write(prompt + ": ");
        std::optional<std::string> l = takeLine();
        if (!l) {
          out_.write("\nNessun dato inserito: richiesta non inviata.\n");
          return false;
        }
        std::string v = cliClean(*l);
        if (f.valid(v)) {
          answers_[i] = std::move(v);
          break;
        }
        char range[64];
        std::snprintf(range, sizeof range, "  Serve un valore fra %zu e %zu caratteri.\n", f.min, f.max);
        out_.write(range);
      }
    }
    return true;
  }

  // The rejected fields in form order. When the Console names none of them, all
  // four are asked: submitting unchanged answers would only be rejected again.
  static std::vector<size_t> rejected(const std::vector<std::string>& names) {
    std::vector<size_t> out;
    for (size_t i = 0; i < cliFields.size(); ++i)
      if (std::find(names.begin(), names.end(), cliFields[i].key) != names.end()) out.push_back(i);
    if (out.empty()) out = {0, 1, 2, 3};
    return out;
  }

  std::optional<std::string> takeLine() {
    std::unique_lock lk(box_.mu);
    box_.cv.wait(lk, [&] { return box_.line || box_.input_done; });
    if (!box_.line) return std::nullopt;
    std::string l = std::move(*box_.line);
    box_.line.reset();
    box_.cv.notify_all();
    return l;
  }

  View waitNot(std::string_view screen) {
    std::unique_lock lk(box_.mu);
    for (;;) {
      box_.cv.wait(lk, [&] { return !box_.views.empty(); });
      View v = std::move(box_.views.front());
      box_.views.pop_front();
      if (v.Screen != screen) return v;
    }
  }

  // Tells how to end the request, unless the request already ended: under the
  // print-key lock no view can be printed or queued meanwhile, so the line never
  // follows the text of a terminal view.
  bool invite() {
    std::lock_guard k(out_.key_mu);
    {
      std::lock_guard b(box_.mu);
      for (const View& v : box_.views)
        if (session::endsSession(v.Screen)) return false;
    }
    out_.write("Scrivi q e premi Invio per terminare (oppure Ctrl+C).\n");
    return true;
  }

  // Views until a terminal one; "q" lines end the request meanwhile.
  void follow() {
    bool input_open = true;
    for (;;) {
      std::unique_lock lk(box_.mu);
      box_.cv.wait(lk, [&] { return !box_.views.empty() || box_.line || (input_open && box_.input_done); });
      if (!box_.views.empty()) {
        View v = std::move(box_.views.front());
        box_.views.pop_front();
        if (session::endsSession(v.Screen)) return;
      } else if (box_.line) {
        std::string l = std::move(*box_.line);
        box_.line.reset();
        box_.cv.notify_all();
        lk.unlock();
        if (cliQuit(l)) quit();
      } else {
        input_open = false;
      }
    }
  }

  // Stop or Cancel return only after the run's end (teardown, final report), so
  // they run beside the main flow, which keeps printing views meanwhile.
  void quit() {
    if (ending_) return;  // an earlier "q" is still ending the request
    bool live = c_.Current().Screen == session::kScreenLive;
    auto end = [this, live] {
      if (live)
        c_.Stop();
      else
        c_.Cancel();
      ending_ = false;
    };
    ending_ = true;
    try {
      tasks_.emplace_back(end);
    } catch (const std::system_error&) {
      end();  // no thread to spare: end it here, the views are queued meanwhile
    }
  }

  session::Controller& c_;
  Inbox& box_;
  Printer& out_;
  std::array<std::string, 4> answers_;
  std::atomic<bool> ending_ = false;
  std::vector<std::jthread> tasks_;  // last member: joined before the rest goes
};

}  // namespace

const std::span<const std::pair<std::string_view, std::string_view>> cliMessages = kMessages;

std::string_view cliMessage(std::string_view code) {
  for (const auto& [c, t] : kMessages)
    if (c == code) return t;
  return {};
}

std::string cliClean(std::string_view s) { return text::JoinStrings(text::Fields(scrub(s)), " "); }

bool cliQuit(std::string_view l) {
  l = text::TrimSpace(l);
  return l == "q" || l == "Q";
}

void printView(const Writer& out, const View& v) {
  std::string t = viewText(v);
  if (!t.empty()) out(t);
}

void runCLI(session::Controller& c, Reader in, Writer out, std::string_view phone) {
  auto box = std::make_shared<Inbox>();
  auto printer = std::make_shared<Printer>(std::move(out));
  startReader(box, std::move(in));
  struct Abandon {
    Inbox& b;
    ~Abandon() {
      std::lock_guard lk(b.mu);
      b.abandoned = true;
      b.cv.notify_all();
    }
  } abandon{*box};

  printer->write("Quillo Tervan — richiesta di assistenza remota\n");
  if (!phone.empty()) printer->write(std::string(cliMessage("helpdesk_phone")) + scrub(phone) + "\n");
  if (!c.Notice.empty()) printer->write("ATTENZIONE: " + std::string(cliMessage(c.Notice)) + "\n");
  printer->write("Un tecnico Quillo riceverà la richiesta e si collegherà a questo computer.\n");
  // Before anything can be sent: callers posing as the help desk are the usual scam.
  printer->write(std::string(cliMessage("scam_warning")) + "\n");
  c.Render = renderHook(printer, box);
  Session(c, *box, *printer).run();
}

}  // namespace tervan::app
