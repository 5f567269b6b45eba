#include "app/startup.h"

#include <cstdlib>
#include <thread>
#include <exception>
#include <memory>

#include "api/client.h"
#include "app/cli.h"
#include "app/endpoints.h"
#include "app/ending.h"
#include "app/fatal.h"
#include "app/helpdesk.h"
#include "app/host.h"
#include "app/ui.h"
#include "app/version.h"
#include "app/wiring.h"
#include "rustdesk/lock.h"
#include "rustdesk/process.h"
#include "rustdesk/recover.h"
#include "rustdesk/workspace.h"
#include "sys/signals.h"
#include "sys/stdio.h"

namespace tervan::app {

namespace {

constexpr Duration kShutdownLimit = std::chrono::seconds(20);

void warn(const std::string& what, const Error& err) {
  sys::WriteStderr("quillo-tervan: " + what + " " + err.text() + "\n");
}

// Ends the process at once. By now every session has been shut down; tasks still
// running past their limit must not meet a process that destroys what they use.
// Never destroyed, like the controller.
processEnd& ending() {
  static processEnd* e = new processEnd([](int code) { std::_Exit(code); });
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
  // Until it is finished, no new session may start (the engine refuses it): say why.
  const bool cleanupPending = rustdesk::recordLeft(root);
  if (Error err = rustdesk::spawnReaper()) warn("reaper non avviato:", err);

  const Endpoints ends = endpoints();
  auto client = api::Client::New(ends.console_url, kVersion);
  if (!client) {
    lock->Release();
    fatal("indirizzo della Console non valido: " + client.error().text());
    return 2;
  }

  // Never destroyed: an end task may outlive the shutdown limit, and the process
  // leaves through leave() without unwinding it.
  auto* c = new session::Controller();
  c->API = std::make_shared<consoleAPI>(std::move(*client));
  c->NewEngine = engineFactory(root, ends);
  c->Host = hostInfo();
  if (cleanupPending) c->Notice = "cleanup_pending";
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
  return rustdesk::Reap(root) ? 1 : 0;
}

}  // namespace tervan::app
