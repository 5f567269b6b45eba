/*
 * Drives the text mode from typed input to printed transcript, with a fake Console, a fake engine
 * and a manual clock around a real controller. Tests queue replies, feed answers into a pipe and
 * step the clock, while the text mode runs on its own thread or, when the whole input is known
 * beforehand, on the test's. They wait for a piece of output before going on, then compare the
 * full text and what reached the Console. As more than one thread uses them, the pipe, terminal
 * and Console guard their state with a mutex. The remaining tests call the cleaning, length, quit
 * and view functions directly, mostly from tables.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include "api/errors.h"
#include "app/cli.h"
#include "base/rfc3339.h"
#include "base/sync.h"
#include "session/codes.h"
#include "sys/time/localtime.h"

namespace tervan::app {
namespace {

using session::View;

// Expected transcripts are joined from these pieces and compared byte for byte, so each piece
// carries its own line feeds. Later constants are built from earlier ones, which works because one
// source file initialises them in the order they are written.
const std::string kScam =
    "Quillo non telefona mai per primo per farti installare questo programma: vai avanti solo se hai chiesto tu "
    "assistenza.\n";
const std::string kHeader =
    "Quillo Tervan — richiesta di assistenza remota\n"
    "Un tecnico Quillo riceverà la richiesta e si collegherà a questo computer.\n" +
    kScam;
const std::string kName = "Nome e cognome: ";
const std::string kCompany = "Azienda: ";
const std::string kContact = "Telefono o email (ti richiamiamo qui se la connessione non parte): ";
const std::string kProblem = "Di cosa hai bisogno? (facoltativo): ";
const std::string kForm = kName + kCompany + kContact + kProblem;
// Begins with a line feed because the prompt before it leaves the cursor on its own line.
const std::string kNoInput = "\nNessun dato inserito: richiesta non inviata.\n";
const std::string kSending = "Invio della richiesta…\n";
const std::string kWait =
    "\nRichiesta inviata. Se ti chiamiamo, comunica questo codice: K7Q-42\n"
    "In attesa del tecnico. Lascia aperto questo terminale.\n";
const std::string kClosedOffice =
    "Siamo fuori orario: la richiesta resta in coda e ti ricontattiamo al recapito indicato.\n";
const std::string kFollow = "Scrivi q e premi Invio per terminare (oppure Ctrl+C).\n";
const std::string kConnecting =
    "Luca Bianchi (tecnico Quillo) ha preso in carico la richiesta. Preparo il collegamento sicuro…\n";
const std::string kCancelled =
    "Richiesta annullata. Nessuno si è collegato e i file temporanei sono stati rimossi.\n";
// One line for each of the four prompts, in the order of kForm.
const std::string kAnswers = "Mario Rossi\nACME S.r.l.\nmario@example.com\nstampante\n";

// Standard input as the test feeds it; the reader blocks like a pipe.
class Pipe {
 public:
  void Feed(std::string_view bytes) {
    std::lock_guard l(s_->mu);
    s_->data += bytes;
    s_->cv.notify_all();
  }
  void Close() {
    std::lock_guard l(s_->mu);
    s_->closed = true;
    s_->cv.notify_all();
  }
  // Owns the pipe's state: the text mode's reader thread may outlive the test.
  Reader reader() const {
    return [s = s_](char* buf, size_t n) -> size_t {
      std::unique_lock l(s->mu);
      // Close does not discard what was fed before it: remaining bytes are still handed out, and
      // only an empty, closed pipe returns 0, the end of input.
      s->cv.wait(l, [&] { return !s->data.empty() || s->closed; });
      size_t k = std::min(n, s->data.size());
      s->data.copy(buf, k);
      s->data.erase(0, k);
      return k;
    };
  }

 private:
  struct State {
    Mutex mu;
    CondVar cv;
    std::string data;
    bool closed = false;
  };
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

// Standard output as the text mode writes it.
class Terminal {
 public:
  // The writer shares ownership of the text, so it can still be called after the Terminal itself
  // is gone.
  Writer writer() const {
    return [s = s_](std::string_view bytes) {
      std::lock_guard l(s->mu);
      s->text += bytes;
      s->cv.notify_all();
    };
  }
  std::string Text() const {
    std::lock_guard l(s_->mu);
    return s_->text;
  }
  // A guard against hanging on a broken build, not a measure of speed.
  bool Await(std::string_view part, size_t times = 1) const {
    std::unique_lock l(s_->mu);
    return s_->cv.wait_for(l, std::chrono::seconds(30), [&] {
      size_t n = 0;
      // Looks through everything written so far, not just new output. To wait for a repeated text,
      // ask for its total count, as with times = 2 for a view printed a second time.
      for (size_t at = s_->text.find(part); at != std::string::npos; at = s_->text.find(part, at + 1)) ++n;
      return n >= times;
    });
  }

 private:
  struct State {
    Mutex mu;
    CondVar cv;
    std::string text;
  };
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

// The Console: scripted replies, and a record of what reached it.
class FakeConsole : public session::API {
 public:
  Result<api::Created> Create(const Context&, const api::Request& req) override {
    std::lock_guard l(mu_);
    requests_.push_back(req);
    // With no reply queued, creation fails like an unreachable server; some tests rely on this and
    // queue nothing.
    if (creates_.empty()) return Fail(Error::New("connection refused"));
    auto r = creates_.front();
    creates_.pop_front();
    return r;
  }
  // Polls take the scripted statuses in order; with none left they hang until cancelled.
  Result<api::Status> Get(const Context& ctx, const std::string&, const std::string&) override {
    {
      std::lock_guard l(mu_);
      if (!statuses_.empty()) {
        auto r = statuses_.front();
        statuses_.pop_front();
        return r;
      }
    }
    // The lock is released before this wait. Holding it would block Send and the test's own
    // accessors for as long as the poll hangs.
    ctx.Done().Wait();
    return Fail(ctx.Err());
  }
  Error Send(const Context&, const std::string&, const std::string&, const api::Report& r) override {
    std::lock_guard l(mu_);
    reports_.push_back(r);
    return {};
  }

  void OnCreate(Result<api::Created> r) {
    std::lock_guard l(mu_);
    creates_.push_back(std::move(r));
  }
  void OnGet(Result<api::Status> r) {
    std::lock_guard l(mu_);
    statuses_.push_back(std::move(r));
  }
  // Each request as "name|company|contact|problem".
  std::vector<std::string> requests() {
    std::lock_guard l(mu_);
    std::vector<std::string> out;
    for (const auto& r : requests_) out.push_back(r.Name + "|" + r.Company + "|" + r.Contact + "|" + r.Problem);
    return out;
  }
  std::vector<std::string> reports() {
    std::lock_guard l(mu_);
    std::vector<std::string> out;
    for (const auto& r : reports_) out.push_back(r.Status + "/" + r.RustDeskID + "/" + r.Detail);
    return out;
  }

 private:
  Mutex mu_;
  std::deque<Result<api::Created>> creates_;
  std::deque<Result<api::Status>> statuses_;
  std::vector<api::Request> requests_;
  std::vector<api::Report> reports_;
};

// Start gives the scripted result; preparing and stopping succeed at once. Nothing here fires
// exited_, so the engine does not report an end of its own accord.
class FakeEngine : public session::Engine {
 public:
  explicit FakeEngine(Result<std::string> start) : start_(std::move(start)) {}
  Event Exited() override { return exited_; }
  Error Prepare(const Context&) override { return {}; }
  Result<std::string> Start(const Context&, const rustdesk::Order&) override { return start_; }
  Error Stop() override { return {}; }

 private:
  Result<std::string> start_;
  Event exited_;
};

// The 5 s between polls is the step by which Rig::Poll advances the clock; change both together.
const api::Created kCreated{.SessionID = "s-1", .Token = "t-1", .Code = "K7Q-42", .PollEvery = 5s};

api::Status pending(bool office_open = true) { return {.State = "pending", .OfficeOpen = office_open}; }

// Without an order a technician has taken the request but there is nothing to start yet, which
// shows as the connecting view. With one, the session can go live until 01:30 at +01:00, that is
// 00:30 UTC.
api::Status active(bool with_order) {
  api::Status s{.State = "active", .Technician = "Luca Bianchi", .OfficeOpen = true};
  if (with_order) {
    s.Start = api::Start{.Relay = "relay.quillo.it", .Key = "c2DarzYbLRemtC==", .Password = "s3cretPass"};
    s.ExpiresAt = *ParseRFC3339("2026-01-01T01:30:00+01:00");
  }
  return s;
}

// A controller on scripted fakes and a manual clock, with the text mode on a thread.
struct Rig {
  ManualClock clock;
  std::shared_ptr<FakeConsole> console = std::make_shared<FakeConsole>();
  Result<std::string> start_result = "123456789";
  session::Controller ctrl;
  Pipe in;
  Terminal out;
  std::string phone;  // the help desk's, as the build sets it
  std::thread cli;

  Rig() {
    ctrl.API = console;
    ctrl.Clock = &clock;
    // start_result is read when the engine is created, so a test may still change it after
    // building the Rig.
    ctrl.NewEngine = [this] { return std::make_unique<FakeEngine>(start_result); };
  }
  ~Rig() {
    // The thread uses the members of this struct and must be joined before they are destroyed.
    // Closing the input first ends a reader waiting for more. The joinable check covers tests that
    // already called Finish or never called Run.
    in.Close();
    ctrl.Shutdown(1s);  // unblocks a text mode still following a run after a failure
    if (cli.joinable()) cli.join();
  }
  void Run() {
    // The thread reads phone and the controller's settings, so a test sets them before Run.
    cli = std::thread([this] { runCLI(ctrl, in.reader(), out.writer(), phone); });
  }
  // The whole text mode with this input, which then ends.
  std::string RunAll(std::string_view input) {
    // All input is fed and closed before the text mode starts, since it runs on this same thread
    // and nobody could feed it later.
    in.Feed(input);
    in.Close();
    runCLI(ctrl, in.reader(), out.writer());
    return out.Text();
  }
  void Finish() { cli.join(); }
  // The next poll of the loop, once it has armed its timers.
  void Poll(size_t timers = 1) {
    // Advancing before the loop has armed its timer would move time past without waking it, and
    // the test would hang. A failed assertion here returns from Poll only, not from the calling
    // test.
    ASSERT_TRUE(clock.AwaitPending(timers));
    clock.Advance(5s);
  }
};

std::string localHHMM(std::string_view rfc3339) {
  auto z = ParseRFC3339(rfc3339);
  std::time_t t = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(z->t));
  // The remainder of a negative number is negative, so a day is added and the remainder taken
  // again. With offset 0, two minutes before 1970 is -120, which becomes 86280 and prints as
  // 23:58.
  long long s = ((t + sys::LocalOffsetSeconds(t)) % 86400 + 86400) % 86400;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld", s / 3600, s / 60 % 60);
  return buf;
}

std::string fixture(const std::string& name) {
  // Binary mode keeps the line ends as stored. A file that cannot be opened yields an empty
  // string, so callers check for text they expect in it.
  std::ifstream f(std::string(TERVAN_SOURCE_DIR) + "/tests/app/cli_fixtures/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

TEST(CliSession, FullRequestFromTheFormToStoppingTheLiveSession) {
  Rig r;
  r.console->OnCreate(kCreated);
  // Two statuses are queued for a single clock step, because the first poll comes without the
  // clock being moved.
  r.console->OnGet(pending());  // the same waiting view again: not printed
  r.console->OnGet(active(true));
  r.Run();
  // "A" is below the two-character minimum, so the name is asked again. The second try holds a tab
  // and a zero-width space that cleaning must deal with, the company ends in CR LF, and the empty
  // last line leaves the optional problem blank.
  r.in.Feed("A\n  Mario\tRossi\u200b \nACME S.r.l.\r\nmario@example.com\n\n");
  ASSERT_TRUE(r.out.Await(kFollow));
  r.Poll();
  ASSERT_TRUE(r.out.Await("SESSIONE ATTIVA"));
  r.in.Feed("q\n");
  r.Finish();

  std::string want = fixture("full_session.txt");
  // Stops here if the fixture is missing; replacing at npos below would throw instead of failing
  // with a clear message.
  ASSERT_NE(want.find("{expiry}"), std::string::npos) << "fixture missing";
  // 8 is the length of "{expiry}". The time depends on the machine's time zone, so it cannot stand
  // in the fixture.
  want.replace(want.find("{expiry}"), 8, localHHMM("2026-01-01T01:30:00+01:00"));
  EXPECT_EQ(r.out.Text(), want);
  EXPECT_EQ(r.console->requests(), std::vector<std::string>{"Mario Rossi|ACME S.r.l.|mario@example.com|"});
  EXPECT_EQ(r.console->reports(), (std::vector<std::string>{"started/123456789/", "stopped/123456789/"}));
}

TEST(CliSession, QInAnyCaseWhileWaitingCancelsTheRequest) {
  for (std::string q : {"q", "Q", " q "}) {
    SCOPED_TRACE(q);
    Rig r;
    // No status is queued, so the poll hangs until quitting cancels it; the test thus also covers
    // cancelling during a poll.
    r.console->OnCreate(kCreated);
    r.Run();
    r.in.Feed(kAnswers);
    ASSERT_TRUE(r.out.Await(kFollow));
    r.in.Feed(q + "\n");
    r.Finish();
    EXPECT_EQ(r.out.Text(), kHeader + kForm + kSending + kWait + kFollow + kCancelled);
    // The identifier and detail are empty because no engine was ever started.
    EXPECT_EQ(r.console->reports(), std::vector<std::string>{"cancelled//"});
  }
}

TEST(CliSession, PrintsAViewAgainOnlyWhenWhatItSaysChanges) {
  Rig r;
  r.console->OnCreate(kCreated);
  r.console->OnGet(pending());                                        // same as the first: silent
  r.console->OnGet(pending(false));                                   // out of hours: printed
  r.console->OnGet(active(false));                                    // printed
  r.console->OnGet(active(false));                                    // same: silent
  // The offline flag changes the view although the connecting text does not mention it, so the
  // same sentence appears twice.
  r.console->OnGet(Fail(Error::New("console non raggiungibile")));  // offline: printed again
  r.Run();
  r.in.Feed(kAnswers);
  ASSERT_TRUE(r.out.Await(kFollow));
  r.Poll();
  ASSERT_TRUE(r.out.Await(kClosedOffice));
  r.Poll();
  // These steps have no output to wait for in between, as one status repeats the view before it.
  // Poll's own wait for the timer keeps them in step.
  r.Poll();
  r.Poll();
  ASSERT_TRUE(r.out.Await(kConnecting, 2));
  // "quit" is not accepted and is passed over; only the "q" after it ends the request.
  r.in.Feed("quit\nq\n");
  r.Finish();
  EXPECT_EQ(r.out.Text(), kHeader + kForm + kSending + kWait + kFollow + kWait + kClosedOffice + kConnecting +
                              kConnecting + kCancelled);
}

TEST(CliSession, RejectedFieldsAreAskedAgainInFormOrderKeepingTheOthers) {
  Rig r;
  // The errors name contact before name. The message keeps that order, but the questions follow
  // the form: name first, then contact. Company and problem keep their first answers in the second
  // request.
  r.console->OnCreate(Fail(api::NewValidationError({{"contact", {"bad"}}, {"name", {"bad"}}})));
  r.console->OnCreate(Fail(api::ErrQueueFull));
  std::string out = r.RunAll(kAnswers + "Maria Bianchi\n+39 02 1234567\n");
  EXPECT_EQ(out, kHeader + kForm + kSending + "Controlla i campi indicati. contact, name\n" + kName + kContact +
                     kSending +
                     "Errore: In questo momento ci sono troppe richieste in coda. Riprova tra poco oppure "
                     "chiamaci.\n");
  EXPECT_EQ(r.console->requests(),
            (std::vector<std::string>{"Mario Rossi|ACME S.r.l.|mario@example.com|stampante",
                                      "Maria Bianchi|ACME S.r.l.|+39 02 1234567|stampante"}));
}

TEST(CliSession, InputIsReadAsLinesUpTo64KiB) {
  // With its line feed the first makes 65536 bytes, exactly 64 KiB, and is read as a line that
  // then fails the 120-character limit. The second makes 65537 and ends the input, so the valid
  // name after it is never taken.
  const std::string fits(65535, 'x'), too_long(65536, 'x');
  const std::string range = "  Serve un valore fra 2 e 120 caratteri.\n";
  struct Case {
    std::string name, input, want;
    size_t requests;
  } cases[] = {
      {"ends after two answers", "Mario Rossi\nACME\n", kHeader + kName + kCompany + kContact + kNoInput, 0},
      {"no input at all", "", kHeader + kName + kNoInput, 0},
      {"line of 64 KiB with its line feed", fits + "\n", kHeader + kName + range + kName + kNoInput, 0},
      {"line over 64 KiB", too_long + "\nMario Rossi\n", kHeader + kName + kNoInput, 0},
      {"last line without line feed", "Mario Rossi\r\nACME\nmario@example.com\nstampante",
       kHeader + kForm + kSending +
           "Errore: Non riesco a raggiungere Quillo. Controlla la connessione a internet e riprova.\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    EXPECT_EQ(r.RunAll(c.input), c.want);
    // The last case counts one request although it fails: the fake records it before refusing.
    EXPECT_EQ(r.console->requests().size(), c.requests);
  }
}

TEST(CliSession, ASubmissionRefusedAtOnceEndsTheTextMode) {
  Rig r;
  r.ctrl.Notice = "wayland";
  // The controller refuses before contacting the Console, so neither the sending line nor any
  // request appears. The notice is printed between the title and the rest of the header, which is
  // why kHeader cannot be used whole here.
  r.ctrl.Busy = [] { return true; };
  EXPECT_EQ(r.RunAll(kAnswers),
            "Quillo Tervan — richiesta di assistenza remota\n"
            "ATTENZIONE: Stai usando una sessione Wayland: il tecnico vedrà lo schermo solo dopo il tuo consenso "
            "di sistema e potrebbe non poter usare mouse e tastiera. Se puoi, esci e rientra scegliendo la "
            "sessione «X11» (o «Xorg»).\n"
            "Un tecnico Quillo riceverà la richiesta e si collegherà a questo computer.\n" +
                kScam + kForm + "Errore: RustDesk è già aperto su questo computer. Chiudilo e riprova.\n");
  EXPECT_TRUE(r.console->requests().empty());
}

TEST(CliSession, TheHelpDeskPhoneIsPrintedOnceAfterTheHeaderOnlyWhenSet) {
  const std::string title = "Quillo Tervan — richiesta di assistenza remota\n";
  struct Case {
    std::string name, phone, notice, want;
  } cases[] = {
      {"no phone", "", "", kHeader},
      {"phone", "+39 02 1234 5678", "", title + "Assistenza Quillo: +39 02 1234 5678\n" + kHeader.substr(title.size())},
      {"phone before the notice", "800 123 456", "wayland",
       title + "Assistenza Quillo: 800 123 456\nATTENZIONE: " + std::string(cliMessage("wayland")) + "\n" +
           kHeader.substr(title.size())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.ctrl.Notice = c.notice;
    r.phone = c.phone;
    r.console->OnCreate(kCreated);
    // The answers may be fed before the thread starts, because the pipe holds them until they are
    // read.
    r.in.Feed(kAnswers);
    r.Run();
    ASSERT_TRUE(r.out.Await(kFollow));
    r.in.Feed("q\n");
    r.Finish();
    // Once: before the form, and never again while the request runs and ends.
    EXPECT_EQ(r.out.Text(), c.want + kForm + kSending + kWait + kFollow + kCancelled);
  }
}

TEST(CliSession, StartFailureWithoutCatalogueTextQuotesTheRequestCode) {
  Rig r;
  // This error has no text of its own in the catalogue, so the general message is used, completed
  // with the code from kCreated.
  r.start_result = Fail(session::ErrInternal);
  r.console->OnCreate(kCreated);
  r.console->OnGet(pending());
  r.console->OnGet(active(true));
  r.Run();
  r.in.Feed(kAnswers);
  ASSERT_TRUE(r.out.Await(kFollow));
  r.Poll();
  // No q is fed: the failed start must end the text mode by itself, or this join would not return.
  r.Finish();
  EXPECT_EQ(r.out.Text(), kHeader + kForm + kSending + kWait + kFollow + kConnecting +
                              "Errore: Il collegamento non è partito. Riprova, oppure comunica al tecnico il "
                              "codice K7Q-42.\n");
}

TEST(CliSession, ViewsShownAfterTheTextModeReturnedAreStillPrinted) {
  Rig r;
  bool busy = true;
  // Captured by reference so that the same controller refuses the first submission, which ends the
  // text mode at once, and accepts the second.
  r.ctrl.Busy = [&] { return busy; };
  r.RunAll(kAnswers);
  busy = false;
  r.console->OnCreate(kCreated);
  // Goes straight to the controller, past the form, so the name alone is enough. The output can
  // only come from the view callback that the text mode left in place.
  r.ctrl.Submit(api::Request{.Name = "Mario Rossi"});
  ASSERT_TRUE(r.out.Await(kWait));
  r.ctrl.Shutdown(5s);
  // kFollow is absent from the expected text: the hint about q comes from the text mode's own
  // loop, not from printing a view.
  EXPECT_TRUE(r.out.Text().ends_with(kSending + kWait +
                                     "Assistenza terminata. Il collegamento è chiuso e i file temporanei sono "
                                     "stati rimossi.\n"));
}

// Blanks and invisible characters, in any mixture, fold into one space and vanish at the ends: two
// zero-width joiners between a and b give "a b". An escape character also turns into a space,
// leaving "[31m" as harmless text. An invalid byte such as 0xff is kept.
TEST(CliClean, FoldsBlanksAndRemovesInvisibleCharacters) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  Mario\tRossi\u200b ", "Mario Rossi"},
      {"\u202eMario\u202c \u2066Rossi\u2069\u200f", "Mario Rossi"},
      {"a\u2028b\u00a0\u00a0c\u3000", "a b c"},
      {"\xef\xbb\xbfMario\x1b[31m", "Mario [31m"},
      {"a\u200d\u200db", "a b"},
      {"Ros\xffsi", "Ros\xffsi"},
      {"\t\r\n\u200b", ""},
      {"Àlex  Öz", "Àlex Öz"},
  };
  for (const auto& c : cases) EXPECT_EQ(cliClean(c.in), c.want) << c.in;
}

// Fields are indexed in form order: name, company, contact, problem. The cases sit on the limits:
// 120 accented letters pass although they take 240 bytes, and one more letter fails. An invalid
// byte counts as one, so "A\xff" reaches the minimum of two while "\xff" alone does not.
TEST(CliField, LengthsCountCodePointsAndInvalidBytes) {
  std::string accented;
  for (int i = 0; i < 120; ++i) accented += "è";
  struct Case {
    size_t field;
    std::string answer;
    bool ok;
  } cases[] = {
      {0, "A", false},
      {0, "Al", true},
      {0, accented, true},  // 240 bytes
      {0, accented + "e", false},
      {0, std::string(120, 'a'), true},
      {0, std::string(121, 'a'), false},
      {0, "\xff", false},
      {0, "A\xff", true},
      {1, "\xc3", false},  // a lone lead byte is one code point
      {2, "ab", false},
      {2, "abc", true},
      {2, std::string(160, 'a'), true},
      {3, "", true},
      {3, std::string(501, 'a'), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cliFields[c.field].valid(c.answer), c.ok) << cliFields[c.field].key << " " << c.answer.size();
}

TEST(CliQuit, OnlyTheLetterQEndsTheRequest) {
  // Surrounding blanks are ignored, the no-break space among them, but a zero-width space before
  // the q is not, although cliClean would drop one at the end of an answer.
  for (std::string_view yes : {"q", "Q", " q ", "\tQ\u00a0"}) EXPECT_TRUE(cliQuit(yes)) << yes;
  for (std::string_view no : {"quit", "", "qq", "q q", "x", "\u200bq"}) EXPECT_FALSE(cliQuit(no)) << no;
}

TEST(PrintView, EveryScreenInItalian) {
  // The shared start of the general error text. It ends with a full stop when the view has no
  // code, and otherwise goes on to quote the code.
  const std::string fallback = "Errore: Il collegamento non è partito. Riprova";
  struct Case {
    View v;
    std::string want;
  } cases[] = {
      {{.Screen = "sending"}, kSending},
      {{.Screen = "wait", .Code = "K7Q-42", .OfficeOpen = true}, kWait},
      {{.Screen = "wait", .Code = "K7Q-42"}, kWait + kClosedOffice},
      {{.Screen = "connecting", .Technician = "Luca Bianchi", .Offline = true}, kConnecting},
      {{.Screen = "live", .Technician = "Anna"},
       "SESSIONE ATTIVA: Anna vede il tuo schermo e può usare mouse e tastiera.\n"},
      {{.Screen = "live", .Technician = "Anna", .ExpiresAt = "2026-13-01T00:00:00Z"},
       "SESSIONE ATTIVA: Anna vede il tuo schermo e può usare mouse e tastiera.\n"},
      {{.Screen = "live", .Technician = "Anna", .ExpiresAt = "2026-01-01T10:00:00Z", .Offline = true},
       "Collegamento con Quillo interrotto, sto riprovando…\n"},
      {{.Screen = "end", .Message = "technician_closed"},
       "Il tecnico ha chiuso la sessione. Il collegamento è chiuso e i file temporanei sono stati rimossi.\n"},
      {{.Screen = "end", .Message = "no_such_code"}, "\n"},
      {{.Screen = "none", .Code = "K7Q-42"},
       "Nessun tecnico disponibile ora. La richiesta K7Q-42 resta registrata e ti ricontattiamo al recapito "
       "indicato.\n"},
      {{.Screen = "error", .Code = "K7Q-42", .Message = "expired"},
       "Errore: La sessione ha raggiunto il tempo massimo ed è stata chiusa.\n"},
      {{.Screen = "error", .Code = "K7Q-42", .Message = "launch_failed"},
       fallback + ", oppure comunica al tecnico il codice K7Q-42.\n"},
      {{.Screen = "error", .Message = "internal_error"}, fallback + ".\n"},
      {{.Screen = "form", .Message = "invalid", .Fields = {"name", "company"}},
       "Controlla i campi indicati. name, company\n"},
      {{.Screen = "form", .Message = "invalid"}, "Controlla i campi indicati.\n"},
      {{.Screen = "form"}, ""},
      {{.Screen = "mystery", .Offline = true}, "Collegamento con Quillo interrotto, sto riprovando…\n"},
      {{.Screen = "mystery"}, ""},
      // Texts from the Console cannot move the cursor or break the line.
      {{.Screen = "connecting", .Technician = "Eve\x1b[2J\nRoot"},
       "Eve [2J Root (tecnico Quillo) ha preso in carico la richiesta. Preparo il collegamento sicuro…\n"},
  };
  // The table includes views that are incomplete or unknown. A month of 13 just leaves out the
  // expiry, an unknown end message prints an empty line, and an unknown screen prints nothing
  // unless it is offline. Being offline replaces the live text but not the connecting one.
  for (const auto& c : cases) {
    std::string got;
    int calls = 0;
    printView(
        [&](std::string_view s) {
          got += s;
          ++calls;
        },
        c.v);
    EXPECT_EQ(got, c.want) << c.v.Screen << " " << c.v.Message;
    // A view is written in at most one call, so output from another thread cannot land between its
    // parts.
    EXPECT_LE(calls, 1);
  }
}

TEST(PrintView, ExpiryIsShownInLocalTime) {
  auto live = [](std::string at) {
    std::string got;
    printView([&](std::string_view s) { got += s; }, View{.Screen = "live", .Technician = "Anna", .ExpiresAt = at});
    return got;
  };
  // The times cover a fraction of a second, offsets on both sides of UTC and an instant before
  // 1970. Expected values come from localHHMM, so the test holds in any time zone.
  for (std::string at : {"2026-03-05T14:07:09Z", "2026-03-05T14:07:09.75+01:00", "2026-03-05T23:59:59-05:30",
                         "1969-12-31T23:58:00Z"})
    EXPECT_EQ(live(at), "SESSIONE ATTIVA: Anna vede il tuo schermo e può usare mouse e tastiera, termina da sola "
                        "alle " + localHHMM(at) + ".\n")
        << at;
  // The instant counts, not the wall time of the offset it was given in.
  EXPECT_EQ(live("2026-03-05T14:07:09+01:00"), live("2026-03-05T13:07:09Z"));
  // Adding 5:30 to 23:59:59 crosses midnight and gives 05:29:59 UTC on the next day, so the date
  // has to carry over as well.
  EXPECT_EQ(live("2026-03-05T23:59:59-05:30"), live("2026-03-06T05:29:59Z"));
}

}  // namespace
}  // namespace tervan::app
