#include "app/startup.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include "api/client.h"
#include "app/cli.h"
#include "app/ending.h"
#include "app/endpoints.h"
#include "app/fatal.h"
#include "app/helpdesk.h"
#include "app/host.h"
#include "app/ui.h"
#include "app/webview.h"
#include "app/version.h"
#include "app/wiring.h"
#include "base/detached.h"
#include "base/event.h"
#include "rustdesk/lock.h"
#include "rustdesk/process.h"
#include "rustdesk/record.h"
#include "rustdesk/recover.h"
#include "rustdesk/state_dir.h"
#include "rustdesk/watchdog.h"
#include "session/codes.h"
#include "sys/program/signals.h"
#include "sys/program/stdio.h"

namespace tervan::app {

namespace {

constexpr Duration kShutdownLimit = std::chrono::seconds(20);

void warn(const std::string& what, const Error& err) {
  sys::WriteStderr("quillo-tervan: " + what + " " + err.text() + "\n");
}

// Starts the watchdog beside the user interface: under Wine a process start costs about
// as much as the rest of start-up, and nothing needs the watchdog before a session is
// prepared. The event closes once the start is over. Every engine is made only after
// that, so that the job tying RustDesk to the client exists before RustDesk does; and
// the process does not end halfway through the start either (under Wine the watchdog
// then never ends).
Event startReaper() {
  Event started;
  auto spawn = [started] {
    if (Error err = rustdesk::spawnReaper()) warn("reaper non avviato:", err);
    started.Close();
  };
  try {
    startDetached(spawn);
  } catch (const std::system_error&) {
    spawn();
  }
  return started;
}

std::atomic<const Event*> reaperStarted{nullptr};  // set once by start-up, never destroyed

// Ends the process at once. By now every session has been shut down; tasks still
// running past their limit must not meet a process that destroys what they use.
// Never destroyed, like the controller.
processEnd& ending() {
  static processEnd* e = new processEnd([](int code) {
    if (const Event* started = reaperStarted.load()) started->Wait();
    std::_Exit(code);
  });
  return *e;
}

[[noreturn]] void leave(int code) {
  ending().finished(code);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));  // an end request ends the process
}

}  // namespace

int startup(bool cli) { return startup(cli, newWindow); }

int startup(bool cli, const webViewFactory& window) {
  auto [root, rootErr] = rustdesk::Root();
  if (rootErr) {
    fatal("dir di stato non disponibile: " + rootErr.text());
    return 1;
  }
  auto lock = rustdesk::Lock(root);
  if (!lock) {
    fatal("Quillo Tervan è già aperto.");
    return 1;
  }
  if (Error err = rustdesk::Recover(root)) warn("pulizia residui:", err);
  removeWindowData();
  // Until it is finished, no new session may start (the engine refuses it): say why.
  const bool cleanupPending = rustdesk::recordLeft(root);
  const Event* reaper = new Event(startReaper());
  reaperStarted = reaper;

  const Endpoints ends = endpoints();
  auto client = api::Client::New(ends.console_url, kVersion);
  if (!client) {
    reaper->Wait();
    lock->Release();
    fatal("indirizzo della Console non valido: " + client.error().text());
    return 2;
  }

  // Never destroyed: an end task may outlive the shutdown limit, and the process
  // leaves through leave() without unwinding it.
  auto* c = new session::Controller();
  c->API = std::make_shared<consoleAPI>(std::move(*client));
  c->NewEngine = [make = engineFactory(root, ends), started = *reaper] {
    started.Wait();
    return make();
  };
  c->Host = hostInfo();
  if (cleanupPending) c->Notice = session::kNoticeCleanupPending;
  c->Busy = rustdesk::OthersRunning;
  c->Supported = [art = ends.artifact] { return art.has_value(); };

  // Never released by hand (see processEnd): the process's end closes it.
  (void)new rustdesk::InstanceLock(std::move(*lock));
  sys::OnEndRequest([c] { ending().requested([c] { c->Shutdown(kShutdownLimit); }); });

  try {
    if (cli || !runUI(*c, window)) runCLI(*c, sys::ReadStdin, sys::WriteStdout, helpdeskPhone());
  } catch (...) {
    c->Shutdown(kShutdownLimit);
    sys::WriteStderr("quillo-tervan: errore interno\n");
    leave(1);
  }
  c->Shutdown(kShutdownLimit);
  leave(0);
}

int reaper() {
  auto [root, err] = rustdesk::Root();
  if (err) return 1;
  // The window's browser processes end with the client's job, a moment after it: the
  // removal waits for the files they still hold.
  return rustdesk::Reap(root, [] { removeWindowData(); }) ? 1 : 0;
}

}  // namespace tervan::app
