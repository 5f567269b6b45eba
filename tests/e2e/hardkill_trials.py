#!/usr/bin/env python3
"""Hard-kill trials of the real client: SIGKILL at a random moment of a session.

Each trial runs the development client in text mode in a temporary home holding a
user RustDesk folder of a few dozen files and subfolders (nested, varied sizes, a
read-only file, a read-only folder, set modification times, links), against the
development Console, a loopback release host and the stand-in RustDesk. It kills
the client's own process with SIGKILL (under Wine: the client's Windows process, by
its id) while the request is made and RustDesk prepared, while live, while
stopping, or within milliseconds of the restore's first file (the phase is drawn
per trial), lets the watchdog recover, and checks that the user's
folder is byte-identical (contents, names, modes or the read-only attribute,
modification times, links), that no run directory, session.json or scratch folder
is left, and that no RustDesk of the trial runs.

One line per trial, then "K/N restored". Exit status 0 only when every trial was
restored. With --keep-failed a failed trial's home is kept (printed) for a look.
The same --seed (and options) draws the same folders, phases and delays again.

    hardkill_trials.py --bin DIR --devconsole PATH --fakerustdesk PATH
                       [--wine] [--trials N] [--seed S] [--phase P] [--config-mode M]
                       [--keep-failed]
"""
import argparse
import hashlib
import os
import random
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import client_e2e as e2e  # noqa: E402  (shares its Console, release host and client runner)
from ends_whole import ends_whole  # noqa: E402

# "restoring" kills within a few milliseconds of the first file the restore puts back.
PHASES = ("preparing", "live", "stopping", "restoring")
SECRETS = "RustDesk/config/RustDesk.toml"
STATE_DIR = "it.quillo.tervan"
# A kill this late finds the client gone: the trial then only shows a clean stop.
STOP_SLACK = 1.2


def log(*a):
    print(*a, flush=True)


# ---- the user's folder -------------------------------------------------------------

def user_tree(rng, wine, config_mode=None):
    """A user's RustDesk folder as (files, dirs, links) relative to APPDATA:
    files {rel: (bytes, mode)}, dirs {rel: mode}, links {rel: target relative to the
    home's "outside" folder}."""
    def toml(n):
        return "".join("chiave_%d = '%s'\n" % (i, rng.randbytes(6).hex()) for i in range(n)).encode()

    cfg = "RustDesk/config/"
    files = {
        cfg + "RustDesk.toml": (b"password = 'la-mia-password'\nsalt = 'abc123'\n" + toml(3), 0o600),
        cfg + "RustDesk2.toml": (b"rendezvous_server = 'mio.server.it:21116'\nnat_type = 2\n[options]\n"
                                 b"key = 'la-mia-chiave='\ncustom-rendezvous-server = 'mio.server.it'\n", 0o600),
        cfg + "RustDesk_local.toml": (b"[options]\nlang = 'it'\ntheme = 'dark'\n" + toml(rng.randint(2, 40)), 0o644),
        cfg + "RustDesk_default.toml": (b"[options]\nview_style = 'adaptive'\n", 0o644),
        cfg + "RustDesk_hwcodec.toml": (b"", 0o644),
        "RustDesk/leggimi.txt": ("Configurazione di Mario — non toccare\n".encode(), 0o644),
    }
    dirs = {"RustDesk": 0o755, "RustDesk/config": config_mode or rng.choice([0o700, 0o755, 0o750]),
            cfg + "peers": 0o755, cfg + "peers/archivio": 0o700, cfg + "peers/archivio/2025": 0o755,
            cfg + "peers/archivio/2025/dicembre": 0o755, cfg + "vuota": 0o755, cfg + "cache": 0o700,
            cfg + "sola lettura": 0o555}
    for i in range(rng.randint(14, 22)):
        peer = "%09d" % rng.randint(100000000, 999999999)
        files[cfg + "peers/%s.toml" % peer] = (
            ("[info]\nusername = 'amico%d'\nhostname = 'pc-%d'\n" % (i, i)).encode() + toml(rng.randint(0, 60)),
            rng.choice([0o600, 0o644]))
    for i in range(rng.randint(3, 8)):
        where = rng.choice(["peers/archivio/", "peers/archivio/2025/", "peers/archivio/2025/dicembre/"])
        files[cfg + where + "vecchio-%d.toml" % i] = (toml(rng.randint(1, 30)), 0o600)
    files[cfg + "peers/già visto è.toml"] = ("[info]\nusername = 'Nicolò'\n".encode(), 0o644)
    files[cfg + "peers/sola-lettura.toml"] = (b"[info]\nusername = 'bloccato'\n", 0o444)
    files[cfg + "sola lettura/nota.txt"] = (b"dentro una cartella di sola lettura\n", 0o644)
    files[cfg + "cache/icone.bin"] = (rng.randbytes(rng.randint(70_000, 400_000)), 0o600)
    files[cfg + "cache/grande.bin"] = (rng.randbytes(64 * 1024 + 1), 0o644)
    links = {cfg + "condivisi": "condivisi"}  # a folder kept elsewhere
    if not wine:
        # Wine 8 shows a Linux link to a file as the file itself, not as a reparse point.
        links[cfg + "peers/collegato.toml"] = "dotfile.toml"
    return files, dirs, links


class UserHome:
    """A temporary home laid out as the end-to-end tests' (roaming, local, the state
    directory), plus "outside", where the user's links point."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="tervan-hardkill-")
        self.roaming = os.path.join(self.root, "roaming")
        self.local = os.path.join(self.root, "local")
        self.state = os.path.join(self.local, STATE_DIR)
        self.outside = os.path.join(self.root, "outside")


def make_home(rng, wine):
    home = UserHome()
    os.makedirs(os.path.join(home.outside, "condivisi"))
    with open(os.path.join(home.outside, "condivisi", "rubrica.toml"), "wb") as f:
        f.write(b"[amici]\nluca = '123456789'\n")
    with open(os.path.join(home.outside, "dotfile.toml"), "wb") as f:
        f.write(b"[info]\nusername = 'da-un-altro-posto'\n")
    os.makedirs(home.local)

    files, dirs, links = user_tree(rng, wine, e2e.OPTS.config_mode)
    for rel in sorted(dirs):
        os.makedirs(os.path.join(home.roaming, rel), exist_ok=True)
    for rel, (data, _) in files.items():
        with open(os.path.join(home.roaming, rel), "wb") as f:
            f.write(data)
    for rel, target in links.items():
        os.symlink(os.path.join(home.outside, target), os.path.join(home.roaming, rel))
    base = (time.time_ns() - 400 * 86400 * 10**9) // 10**9 * 10**9
    for rel, (_, mode) in files.items():
        p = os.path.join(home.roaming, rel)
        # Whole 100 ns steps: what a Windows file time holds.
        t = base + rng.randint(0, 300 * 86400) * 10**9 + rng.randint(0, 10**7 - 1) * 100
        os.utime(p, ns=(t, t))
        os.chmod(p, mode)
    for rel in sorted(dirs, key=len, reverse=True):
        os.chmod(os.path.join(home.roaming, rel), dirs[rel])
    return home


def manifest(base, wine):
    """Everything the user would notice under base, links never followed.
    Under Wine only the read-only attribute stands for the mode: Windows has no other."""
    out = {}
    if not os.path.lexists(base):
        return out
    for d, subdirs, names in os.walk(base):
        for name in sorted(subdirs + names):
            p = os.path.join(d, name)
            rel = os.path.relpath(p, base)
            st = os.lstat(p)
            if stat.S_ISLNK(st.st_mode):
                out[rel] = ("link", os.readlink(p))
                continue
            mode = ("ro" if not st.st_mode & stat.S_IWUSR else "rw") if wine else oct(stat.S_IMODE(st.st_mode))
            if stat.S_ISDIR(st.st_mode):
                out[rel] = ("dir", "" if wine else mode)
            else:
                with open(p, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()[:16]
                out[rel] = ("file", mode, st.st_size, st.st_mtime_ns, digest)
    return out


def differences(before, after):
    out = []
    for rel in sorted(set(before) | set(after)):
        a, b = before.get(rel), after.get(rel)
        if a == b:
            continue
        if b is None:
            out.append("missing %s" % rel)
        elif a is None:
            out.append("added %s" % rel)
        else:
            what = ["kind", "mode", "size", "mtime", "content"] if a[0] == "file" else ["kind", "target/mode"]
            fields = [w for w, x, y in zip(what, a, b) if x != y]
            out.append("%s of %s (%s -> %s)" % ("/".join(fields), rel, a, b))
    return out


def remove_home(home):
    for d, subdirs, _ in os.walk(home.root):
        for s in subdirs:
            p = os.path.join(d, s)
            if not os.path.islink(p):
                os.chmod(p, 0o700)
    shutil.rmtree(home.root, ignore_errors=True)


# ---- processes of one trial ----------------------------------------------------------

def environ_has(pid, entry):
    try:
        with open("/proc/%d/environ" % pid, "rb") as f:
            return entry.encode() in f.read().split(b"\0")
    except OSError:
        return False


class Trial:
    """One client run in one home, and the processes that belong to it."""

    def __init__(self, home, console, host):
        self.home = home
        self.client = e2e.Client(home, console, host)
        self.program = os.path.join(e2e.OPTS.bin, "quillo-tervan-dev")

    def _ours(self, pid):
        # Natively the client and its watchdog carry the home's LOCALAPPDATA. Wine keeps
        # the Windows environment from the Linux side, so there the program's path (this
        # build's own) and the run's Wine prefix tell them apart: within one prefix the
        # trials run one at a time, under the test lock.
        return e2e.run_mark(self.home) in e2e.environ_of(pid) if e2e.OPTS.wine else \
            environ_has(pid, "LOCALAPPDATA=" + self.home.local)

    def _programs(self, reap):
        exe = e2e.win_path(self.program + ".exe") if e2e.OPTS.wine else self.program
        return [pid for pid in e2e.processes_matching(
                    lambda c: exe in c and ("--reap" in c) == reap and "winlaunch" not in c)
                if self._ours(pid)]

    def client_pids(self):
        if not e2e.OPTS.wine:
            return [self.client.proc.pid] if self.client.proc.poll() is None else []
        return self._programs(reap=False)

    def reaper_pids(self):
        return self._programs(reap=True)

    def rustdesk_pids(self):
        return e2e.rustdesk_running(self.home)

    def kill(self):
        pids = self.client_pids()
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        return pids


def restore_begun(home, user_mtime, limit):
    """Returns as soon as the restore has put the user's RustDesk.toml back (its copy
    ends by setting the user's time) or has removed ours, or after limit seconds."""
    path = os.path.join(home.roaming, SECRETS)
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            if os.lstat(path).st_mtime_ns == user_mtime:
                return
        except FileNotFoundError:
            return
        time.sleep(0.0002)


def look(home, client):
    """What the session had done when the kill came, read just before it."""
    out = client.text()
    state = home.state
    runs = [n for n in os.listdir(state) if n.startswith("run-")] if os.path.isdir(state) else []
    backup = any(os.path.isdir(os.path.join(state, r, "backup")) for r in runs)
    try:
        with open(os.path.join(home.roaming, "RustDesk", "config", "RustDesk2.toml"), "rb") as f:
            ours = e2e.RELAY.encode() in f.read()
    except OSError:
        ours = False
    if "Assistenza terminata" in out:
        return "ended"
    if "SESSIONE ATTIVA" in out:
        return "live+relay" if ours else "live/restored" if runs else "live/swept"
    if ours:
        return "configured"
    if backup:
        return "backup"
    if runs:
        return "run-dir"
    return "request"


# ---- one trial -----------------------------------------------------------------------

def run_trial(n, rng, console, host, phase, timing):
    home = make_home(rng, e2e.OPTS.wine)
    before = manifest(home.roaming, e2e.OPTS.wine)
    outside = manifest(home.outside, False)
    trial = None
    problems = []
    at, state, delay = "-", "-", 0.0
    started = killed_at = time.monotonic()
    try:
        trial = Trial(home, console, host)
        c = trial.client
        c.wait_for("Nome e cognome: ", timeout=60)
        if e2e.OPTS.wine:
            # Under Wine a client killed while it is still creating its watchdog can leave
            # that watchdog waiting for good (Wine's process creation cut halfway, seen
            # in CI); the kill comes once the watchdog runs.
            e2e.wait_until(lambda: trial.reaper_pids(), 60, "the watchdog to start")
            time.sleep(0.5)
        if phase == "preparing":
            delay = rng.uniform(0, timing["prepare"])
            c.send(e2e.FORM)
            time.sleep(delay)
        else:
            c.send(e2e.FORM)
            c.wait_for("SESSIONE ATTIVA", timeout=120)
            if phase == "live":
                delay = rng.uniform(0, 2.0)
                time.sleep(delay)
            elif phase == "stopping":
                delay = rng.uniform(0, timing["stop"] * STOP_SLACK)
                c.send("q\n")
                time.sleep(delay)
            else:
                c.send("q\n")
                restore_begun(home, before[SECRETS][3], timing["stop"] * 3)
                delay = rng.uniform(0, 0.003)
                time.sleep(delay)
        state = look(home, c)
        killed = trial.kill()
        killed_at = time.monotonic()
        at = "killed" if killed else "exited-before-kill"
        try:
            c.proc.wait(60)
        except subprocess.TimeoutExpired:
            problems.append("the client's runner did not end")
            c.proc.kill()

        # The watchdog waits for the instance lock, then recovers.
        try:
            e2e.wait_until(lambda: not trial.reaper_pids() and not leftovers(home), 90, "the watchdog")
        except AssertionError:
            problems.append("watchdog: still running" if trial.reaper_pids() else "watchdog gone")
        try:
            e2e.wait_until(lambda: not trial.rustdesk_pids(), 30, "RustDesk to end")
        except AssertionError:
            problems.append("RustDesk of the trial still running: pids %s" % trial.rustdesk_pids())
    except AssertionError as err:
        problems.append("session did not reach the kill: %s" % str(err).splitlines()[0])
    finally:
        # Whatever went wrong, nothing of this trial may outlive it.
        if trial:
            trial.kill()
            for pid in trial.reaper_pids() + trial.rustdesk_pids():
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            if trial.client.proc.poll() is None:
                trial.client.proc.kill()

    problems += ["left: %s" % x for x in leftovers(home)]
    problems += differences(before, manifest(home.roaming, e2e.OPTS.wine))
    problems += ["outside: " + d for d in differences(outside, manifest(home.outside, False))]
    recovered_at = time.monotonic()
    line = "trial %3d  %-10s after %6.3fs  state %-13s %-18s %5.1fs, recovery %4.1fs  " % (
        n, phase, delay, state, at, recovered_at - started, recovered_at - killed_at)
    if problems:
        log(line + "NOT restored: " + "; ".join(problems))
        if trial:
            err = trial.client.errors().strip()
            if err:
                log("           client stderr: " + err.replace("\n", " | ")[:600])
        if e2e.OPTS.keep_failed:
            log("           home kept: " + home.root)
        else:
            remove_home(home)
        return False
    log(line + "restored")
    remove_home(home)
    return True


def leftovers(home):
    """The state directory's content besides the lock, and scratch folders left behind."""
    out = []
    if os.path.isdir(home.state):
        out += sorted(n for n in os.listdir(home.state) if n != "lock")
    out += sorted(n for n in os.listdir(home.local) if n != STATE_DIR)
    if os.path.lexists(os.path.join(home.roaming, "RustDesk", "log")):
        out.append("RustDesk/log")
    return out


def calibrate(console, host, rng):
    """One whole session without a kill: how long preparing and stopping take here,
    and proof that the set-up restores at all."""
    home = make_home(rng, e2e.OPTS.wine)
    before = manifest(home.roaming, e2e.OPTS.wine)
    trial = Trial(home, console, host)
    c = trial.client
    try:
        c.wait_for("Nome e cognome: ", timeout=60)
        t0 = time.monotonic()
        c.send(e2e.FORM)
        c.wait_for("SESSIONE ATTIVA", timeout=120)
        prepare = time.monotonic() - t0
        time.sleep(0.5)
        t0 = time.monotonic()
        c.send("q\n")
        c.proc.wait(60)
        stop = time.monotonic() - t0
        e2e.wait_until(lambda: not trial.reaper_pids(), 60, "the watchdog")
        diffs = differences(before, manifest(home.roaming, e2e.OPTS.wine)) + leftovers(home)
    finally:
        trial.kill()
        if c.proc.poll() is None:
            c.proc.kill()
    remove_home(home)
    log("calibration: preparing %.2fs, stopping %.2fs, %s" % (prepare, stop,
        "clean stop restored" if not diffs else "clean stop NOT restored: " + "; ".join(diffs)))
    return {"prepare": prepare, "stop": stop}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bin", required=True)
    ap.add_argument("--devconsole", required=True)
    ap.add_argument("--fakerustdesk", required=True)
    ap.add_argument("--wine", action="store_true")
    ap.add_argument("--trials", type=int, default=50)
    ap.add_argument("--seed", type=int, default=None, help="default: a new one, printed")
    ap.add_argument("--phase", choices=PHASES, help="default: a random phase per trial")
    ap.add_argument("--config-mode", type=lambda v: int(v, 8),
                    help="the configuration folder's mode (octal); default: one of 700, 750, 755 per trial")
    ap.add_argument("--keep-failed", action="store_true", help="keep the home of a failed trial")
    opts = ap.parse_args()
    opts.bin = os.path.abspath(opts.bin)  # the trial's processes are told apart by it
    opts.wine_run = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "wine-run.sh")
    e2e.OPTS = opts
    seed = opts.seed if opts.seed is not None else random.SystemRandom().randrange(1 << 32)
    log("hard-kill trials: %d, seed %d, %s" % (opts.trials, seed, "Windows build under Wine" if opts.wine else "native"))
    rng = random.Random(seed)

    console = e2e.Console()
    host = e2e.ReleaseHost(opts.fakerustdesk)
    restored = 0
    try:
        timing = calibrate(console, host, rng)
        for n in range(1, opts.trials + 1):
            phase = opts.phase or rng.choice(PHASES)
            restored += run_trial(n, random.Random(rng.getrandbits(64)), console, host, phase, timing)
    finally:
        console.stop()
        host.stop()
    log("%d/%d restored" % (restored, opts.trials))
    sys.exit(0 if restored == opts.trials else 1)


if __name__ == "__main__":
    ends_whole()
    main()
