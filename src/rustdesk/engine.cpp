#include "rustdesk/engine.h"

#include <optional>

#include "rustdesk/capture.h"
#include "rustdesk/config.h"
#include "rustdesk/download.h"
#include "rustdesk/errors.h"
#include "rustdesk/guard.h"
#include "rustdesk/pending.h"
#include "rustdesk/probes.h"
#include "rustdesk/recover.h"
#include "rustdesk/state_dir.h"
#include "sys/files/dirwatch.h"
#include "sys/files/fs.h"

namespace tervan::rustdesk {

namespace {
// Stop ends the launched RustDesk at once and lets it take up to 3 s to go.
constexpr endPolicy kLaunchedEnd{.wait = std::chrono::seconds(3)};

bool secretsHoldPassword(const std::string& configDir) {
  auto secrets = sys::ReadFile(sys::Join({configDir, kSecretsFile}));
  return secrets && passwordSet(*secrets);
}

}  // namespace

Engine::Engine(std::string root, EngineSettings settings) : root_(std::move(root)), s_(std::move(settings)) {}

Engine::~Engine() {
  // The watcher only looks at the process list; stop it before the engine goes.
  endWatcher();
}

void Engine::endWatcher() {
  watchEnd_.Close();
  if (watcher_.joinable()) watcher_.join();
}

Error Engine::Prepare(const Context& ctx) {
  std::lock_guard lock(mu_);
  return prepareLocked(ctx);
}

Error Engine::prepareLocked(const Context& ctx) {
  if (stopped_) return ErrStopped;
  if (prepared_) return {};
  if (!s_.fetch) return ErrUnsupportedPlatform;
  if (crumb_.RunDir.empty()) {
    // A record left by an earlier session may still protect that session's backup of
    // the user's configuration: finish it first, and start nothing while it stands.
    if (recordLeft(root_)) {
      Error err = Recover(root_, machine());
      if (err || recordLeft(root_))
        return Wrapv(ErrPrepareFailed, "pulizia della sessione precedente non completata: " + err.text());
    }
    auto dir = newRunDir(root_);
    if (!dir) return Wrapv(ErrPrepareFailed, dir.error());
    crumb_ = breadcrumb{.RunDir = *dir, .Created = s_.clock->Now()};
    if (Error err = writeBreadcrumb(root_, crumb_)) return Wrapv(ErrPrepareFailed, err);
  }
  const std::string file = sys::Join({crumb_.RunDir, kDownloadName});
  if (Error err = s_.fetch(ctx, file)) return Wrapv(ErrDownloadFailed, err);
  auto exe = unpack(ctx, crumb_.RunDir, file);
  (void)sys::Remove(file);  // gone after a successful rename; otherwise a leftover to drop
  if (!exe) return Wrapv(ErrPrepareFailed, exe.error());
  exe_ = *exe;
  prepared_ = true;
  return {};
}

Result<std::string> Engine::Start(const Context& ctx, const Order& order) {
  std::lock_guard lock(mu_);
  sys::HeldWaitsEndWith held(ctx);
  if (Error err = prepareLocked(ctx)) return Fail(err);
  if (cmd_) return Fail(Wrapv(ErrLaunchFailed, "gia avviato"));
  if (s_.othersRunning()) return Fail(ErrRustDeskAlreadyRunning);
  const locations loc = paths(crumb_.RunDir);
  if (Error err = backupGuards(loc)) return Fail(err);
  crumb_.KillDirs = loc.KillDirs;
  crumb_.Relay = order.Relay;
  if (Error err = recordScratch(loc)) return Fail(err);
  if (Error err = writeRecord()) return Fail(err);
  if (Error err = writeConfig(loc.Config, order.Relay, order.Key, order.Password))
    return Fail(Wrapv(ErrPrepareFailed, "config: " + err.text()));
  if (Error err = launchRustDesk(loc)) return Fail(err);
  if (Error err = confirmWait(ctx, loc.Config)) return Fail(err);
  auto id = readID(ctx, loc);
  if (!id) return id;
  if (!secretsHoldPassword(loc.Config)) return Fail(ErrPasswordNotSet);
  return id;
}

Error Engine::backupGuards(const locations& loc) {
  for (size_t i = 0; i < loc.GuardDirs.size(); ++i) {
    std::string backup = sys::Join({crumb_.RunDir, kBackupsName, std::to_string(i)});
    auto [g, err] = snapshotGuard(loc.GuardDirs[i], backup);
    if (err) return Wrapv(ErrPrepareFailed, "backup config: " + err.text());
    crumb_.Guards.push_back(g);
  }
  return {};
}

Error Engine::recordScratch(const locations& loc) {
  for (const auto& dir : loc.ScratchDirs) {
    auto entry = scratchEntry(dir);
    if (!entry) return entry.error().Is(ErrUnsafeIPCDir) ? entry.error() : Wrapv(ErrPrepareFailed, entry.error());
    crumb_.Scratch.push_back(*entry);
  }
  return {};
}

Error Engine::writeRecord() {
  // The manifest vouches for the backups it names before session.json names them, and
  // session.json is on the disk before anything of ours is in the user's folder, saying
  // that from now on our configuration may be there.
  crumb_.Stage = configStage::written;
  if (Error err = writeManifest(crumb_)) return Wrapv(ErrPrepareFailed, err);
  if (Error err = writeBreadcrumb(root_, crumb_)) return Wrapv(ErrPrepareFailed, err);
  // From here this record decides about the scratch directories: a folder that an
  // earlier session left waiting, and that this one found there, is never deleted as
  // that session's. If the list cannot be rewritten the start fails: nothing of ours is
  // in the user's folders yet, so the stop undoes it all; going on would leave that
  // entry standing over a folder this session is about to use.
  if (Error err = takeOverPending(root_, crumb_.Scratch)) return Wrapv(ErrPrepareFailed, err);
  return {};
}

Error Engine::launchRustDesk(const locations& loc) {
  auto launched = launch(exe_, crumb_.RunDir, loc.Env);
  if (!launched) return Wrapv(ErrLaunchFailed, launched.error());
  cmd_ = std::move(*launched);
  watcher_ = std::thread([this, scope = scopeOf(crumb_)] { watchExit(scope); });
  return {};
}

Error Engine::confirmWait(const Context& ctx, const std::string& configDir) {
  const std::string file = sys::Join({configDir, kSecretsFile});
  const MonoTime deadline = s_.clock->Mono() + s_.confirmLimit;
  // The system's word that RustDesk.toml changed brings the next look forward to the
  // moment RustDesk has saved it; the look once a second stays, for a folder on a
  // share that never tells and for a watch that cannot be had. Opened before the
  // first look, so that no save after that look goes unseen.
  std::optional<sys::DirWatch> watch;
  if (auto w = sys::DirWatch::Open(configDir, std::string(kSecretsFile))) watch = std::move(*w);
  for (;;) {
    if (auto data = sys::ReadFile(file); data && keyConfirmed(*data)) return {};
    if (s_.clock->Mono() > deadline) return ErrRelayUnreachable;
    Timer tick = s_.clock->After(s_.confirmEvery);
    const std::initializer_list<Event> ends = {tick.event(), exited_, ctx.Done()};
    size_t which = 0;  // the tick, or a change: look again
    if (!watch) {
      which = WaitAny(ends);
    } else if (auto got = watch->Wait(ends)) {
      which = *got;
    } else {
      watch.reset();  // the system no longer tells: look now, then once a second
    }
    if (which == 1) return ErrRustDeskExited;
    if (which == 2) return ctx.Err();
  }
}

Result<std::string> Engine::readID(const Context& ctx, const locations& loc) {
  std::string id;
  for (int attempt = 0; attempt < s_.idAttempts && id.empty(); ++attempt) {
    if (attempt > 0)
      if (Error err = Sleep(ctx, s_.idPause, *s_.clock)) return Fail(err);
    id = parseID(runCapture(ctx, loc.Env, exe_, {"--get-id"}, *s_.clock));
  }
  if (id.empty()) return Fail(ErrIDUnavailable);
  return id;
}

void Engine::watchExit(const sessionScope& scope) {
  // RustDesk may hand over to a copy of itself in a kill directory, so the end of the
  // launched process alone says nothing: the session is over when none of its
  // processes has been seen for two checks in a row.
  int absent = 0;
  while (absent < 2) {
    Timer tick = s_.clock->After(s_.exitCheckEvery);
    if (WaitAny({tick.event(), watchEnd_}) == 1) return;
    absent = sessionProcessesRunning(*s_.processes, scope) ? 0 : absent + 1;
  }
  exited_.Close();
}

Error Engine::Stop() {
  std::lock_guard lock(mu_);
  if (stopped_) return {};
  stopped_ = true;
  endWatcher();
  if (crumb_.RunDir.empty()) return {};
  if (cmd_) {
    // The result does not matter: cleanup stops it by path. But let it finish ending
    // first: a process on its way out has no program path left to read, and the sweep
    // would count it as a RustDesk that cannot be stopped.
    (void)endProcess(*cmd_, kLaunchedEnd);
    // Our handle to it goes before its run directory: nothing of ours holds it open.
    cmd_.reset();
  }
  std::vector<Error> errs = undo(root_, crumb_, ending::stop, machine());
  if (!errs.empty()) return Wrapv(ErrTeardownIncomplete, Error::Join(errs));
  return {};
}

bool sessionProcessesRunning(processTable& table, const sessionScope& scope) {
  // A look that fails says nothing about the session: only a clear view of the
  // process list, with every RustDesk that may be the session's placed, may end it.
  auto found = classify(table, scope);
  return !found || !found->listed || !found->ours.empty() || found->maybeOurs > 0;
}

}  // namespace tervan::rustdesk
