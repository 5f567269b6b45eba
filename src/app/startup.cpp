#include "app/startup.h"

#include <atomic>
#include <cstdlib>
#include <thread>
#include <exception>
#include <memory>

#include "api/client.h"
#include "app/cli.h"
#include "app/endpoints.h"
#include "app/fatal.h"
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

// Set once an end request (a signal, log-off) is being served: that path ends the
// process with 130, so the main flow must not end it first with another code.
std::atomic<bool> g_endRequested{false};

// Ends the process at once. By now every session has been shut down; tasks still
// running past their limit must not meet a process that destroys what they use.
[[noreturn]] void leave(int code) {
  if (code != 130 && g_endRequested.load())
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  std::_Exit(code);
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
  c->Busy = rustdesk::OthersRunning;
  c->Supported = [art = ends.artifact] { return art.has_value(); };

  auto* held = new rustdesk::InstanceLock(std::move(*lock));
  sys::OnEndRequest([c, held] {
    g_endRequested = true;
    c->Shutdown(kShutdownLimit);
    held->Release();
    leave(130);
  });

  try {
    if (cli || !runUI(*c, window)) runCLI(*c, sys::ReadStdin, sys::WriteStdout);
  } catch (...) {
    c->Shutdown(kShutdownLimit);
    sys::WriteStderr("quillo-tervan: errore interno\n");
    held->Release();
    leave(1);
  }
  c->Shutdown(kShutdownLimit);
  held->Release();
  leave(0);
}

int reaper() {
  auto [root, err] = rustdesk::Root();
  if (err) return 1;
  return rustdesk::Reap(root) ? 1 : 0;
}

}  // namespace tervan::app
