#!/usr/bin/env python3
"""Figures of the real client program, each beside its floor measured in the same run.

Natively: start to the first prompt of -cli (the release program) beside a hello-world
linked with the same libraries; peak memory while waiting for a technician (the
development program built as a release, over plain HTTP to the development Console)
beside that hello-world after one HTTPS request; the CPU of the whole program and of
its watchdog while it waits; Stop to a clean machine when RustDesk ends at once.
With --wine-bin: start to the first prompt of the release exe beside a static mingw
hello-world under the same Wine server. With --wine-dev-bin: the development exe under
Wine, its peak memory while waiting beside that hello-world after one request, and Stop.
Both ways, the technician's wait: from the start order served to the ID reported, as
the development Console records them, beside the stand-in RustDesk's own time to
confirm its key plus one --get-id run.

    client_bench.py --bin DIR --devconsole PATH --fakerustdesk PATH --hello PATH
                    [--wine-bin DIR --hello-exe PATH] [--wine-dev-bin DIR --wine-fakerustdesk PATH
                    --winlaunch PATH] [--seconds N] [--only startup,memory,stop,technician_wait]
                    [--wine-only]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import client_e2e as e2e  # noqa: E402

PROMPT = b"Nome e cognome: "
TICK = os.sysconf("SC_CLK_TCK")


def time_to_prompt(cmd, env):
    """Seconds from start to the first prompt on standard output; the program then ends."""
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = b""
    while PROMPT not in out:
        chunk = p.stdout.read1(4096)
        if not chunk:
            raise AssertionError("%s ended before its prompt: %r" % (cmd[0], out))
        out += chunk
    t = time.monotonic() - t0
    p.stdin.close()
    p.stdout.read()
    p.wait(60)
    return t


def side_by_side(a, b, runs):
    """Medians of a() and b(), alternated so that the machine's load falls on both."""
    xs, ys = [], []
    for _ in range(runs):
        xs.append(a())
        ys.append(b())
    return statistics.median(xs), statistics.median(ys)


def status(pid, key):
    for line in open("/proc/%d/status" % pid):
        if line.startswith(key + ":"):
            return int(line.split()[1])
    raise AssertionError("no %s for %d" % (key, pid))


def cpu_ticks(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def figure(name, text):
    print("FIGURE %s %s" % (name, text), flush=True)


def home_env(home, extra=None):
    env = dict(os.environ)
    env.update({"APPDATA": home.roaming, "LOCALAPPDATA": home.local, "LocalAppData": home.local})
    env.update(extra or {})
    return env


def startup(opts):
    home = e2e.Home()
    try:
        env = home_env(home)
        prog = [os.path.join(opts.bin, "quillo-tervan"), "-cli"]
        ours, floor = side_by_side(lambda: time_to_prompt(prog, env), lambda: time_to_prompt([opts.hello], env), 15)
    finally:
        home.remove()
    print("start to the first prompt (median of 15): quillo-tervan -cli %.1f ms, hello-world %.1f ms"
          % (ours * 1e3, floor * 1e3))
    figure("startup", "%.2fx the same-library hello-world (goal <= 1.5x)" % (ours / floor))


class Waiting:
    """The development program waiting for a technician (the Console takes nobody).
    With `wine` (bin, fakerustdesk, winlaunch), the Windows exe under Wine."""

    def __init__(self, opts, poll="2", auto=None, wine=None, extra=None):
        args = [opts.devconsole, "--poll-every", poll, "--keep-alive", "300"]
        if auto:
            args += ["--auto-after", auto, "--auto-relay", e2e.RELAY, "--auto-key", "chiave=",
                     "--auto-password", e2e.PASSWORD]
        self.console = subprocess.Popen(args, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, text=True)
        self.url = self.console.stdout.readline().strip()
        self.https = self.console.stdout.readline().strip()
        try:
            self._start(opts, wine, extra or {})
        except BaseException:
            self.close()  # nothing of this run may outlive it
            raise

    def _start(self, opts, wine, extra):
        self.home = e2e.Home()
        self.wine = wine
        self.host = e2e.ReleaseHost(wine.fakerustdesk if wine else opts.fakerustdesk)
        tervan = {"TERVAN_CONSOLE_URL": self.url, "TERVAN_RUSTDESK_URL": self.host.url,
                  "TERVAN_RUSTDESK_SHA256": self.host.sha256, "TERVAN_RUSTDESK_HOSTS": "127.0.0.1",
                  "FAKERUSTDESK_CONFIRM_MS": "200", **extra}
        if wine:
            # Wine sets the folder variables itself: winlaunch sets them inside Windows.
            w = e2e.win_path
            sets = ["APPDATA=" + w(self.home.roaming), "LOCALAPPDATA=" + w(self.home.local),
                    "LocalAppData=" + w(self.home.local)] + ["%s=%s" % kv for kv in tervan.items()]
            cmd = ["wine", wine.winlaunch] + sets + ["--", w(os.path.join(wine.bin, "quillo-tervan-dev.exe")), "-cli"]
            env = dict(os.environ, WINEDEBUG="-all")
            env.pop("DISPLAY", None)
        else:
            cmd = [os.path.join(opts.bin, "quillo-tervan-dev"), "-cli"]
            env = home_env(self.home, tervan)
        self.proc = subprocess.Popen(cmd, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.out = b""
        os.set_blocking(self.proc.stdout.fileno(), False)
        self.wait_for(PROMPT)
        self.proc.stdin.write(e2e.FORM.encode())
        self.proc.stdin.flush()

    def wait_for(self, needle, timeout=60):
        end = time.monotonic() + timeout
        while needle not in self.out:
            if time.monotonic() > end:
                raise AssertionError("timed out waiting for %r in %r" % (needle, self.out))
            chunk = self.proc.stdout.read()
            if chunk:
                self.out += chunk
            else:
                time.sleep(0.01)

    def sessions(self):
        with urllib.request.urlopen(self.url + "/control/sessions", timeout=10) as r:
            return json.loads(r.read())

    def client_pid(self):
        """The Linux process of the client itself. Under Wine, found by its name (its Linux
        environment is not the one winlaunch sets), so no other client may run meanwhile."""
        def found():
            return e2e.processes_matching(lambda c: "quillo-tervan-dev.exe" in c and "reap" not in c
                                          and "winlaunch" not in c)
        return e2e.wait_until(found, 30, "the client")[0] if self.wine else self.proc.pid

    def watchdog(self):
        def mine():
            return [pid for pid in e2e.processes_matching(lambda c: "quillo-tervan" in c and "-reap" in c)
                    if self.home.root.encode() in open("/proc/%d/environ" % pid, "rb").read()]
        return e2e.wait_until(mine, 30, "the watchdog")[0]

    def close(self):
        """Ends what this run started, also when its start failed halfway."""
        proc = getattr(self, "proc", None)
        if proc and proc.poll() is None:
            try:
                proc.stdin.write(b"q\n")  # as the user leaves the waiting screen
                proc.stdin.close()
                proc.wait(30)
            except (OSError, subprocess.TimeoutExpired):
                proc.terminate()  # the watchdog then puts everything back
                proc.wait(30)
        self.console.terminate()
        self.console.wait(10)
        if getattr(self, "host", None):
            self.host.stop()
        if getattr(self, "home", None):
            e2e.wait_until(lambda: not e2e.rustdesk_running(self.home), 30, "no RustDesk left")
            self.home.remove()


def memory_and_cpu(opts):
    w = Waiting(opts)
    try:
        w.wait_for("Richiesta inviata".encode())
        time.sleep(3)
        ours = status(w.client_pid(), "VmHWM")
        dog = w.watchdog()
        t0, c0, d0 = time.monotonic(), cpu_ticks(w.proc.pid), cpu_ticks(dog)
        time.sleep(opts.seconds)
        t1, c1, d1 = time.monotonic(), cpu_ticks(w.proc.pid), cpu_ticks(dog)
        floor_proc = subprocess.Popen([opts.hello, w.https + "/"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL)
        floor_proc.stdout.read1(64)  # the prompt: the request is done
        floor = status(floor_proc.pid, "VmHWM")
        floor_proc.stdin.close()
        floor_proc.wait(30)
    finally:
        w.close()
    print("peak resident memory while waiting: quillo-tervan-dev %.1f MiB, hello-world after one HTTPS request %.1f MiB"
          % (ours / 1024, floor / 1024))
    figure("memory_waiting", "%.2fx the hello-world after one HTTPS request (goal <= 1.5x)" % (ours / floor))
    polls = (t1 - t0) / 2.0
    per_hour = (c1 - c0) / TICK / polls * 720
    print("whole program over HTTP, polls every 2 s for %.0f s: %.2f s CPU, %.3f s per hour at 5 s polls"
          % (t1 - t0, (c1 - c0) / TICK, per_hour))
    figure("cpu_per_hour_waiting_program", "%.3f s over HTTP (goal <= 0.1 s)" % per_hour)
    figure("watchdog_cpu_waiting", "%.2f s in %.0f s (goal 0)" % ((d1 - d0) / TICK, t1 - t0))


def stop(opts, wine=None):
    times = []
    for _ in range(3):
        w = Waiting(opts, poll="2", auto="0.5", wine=wine)
        try:
            w.wait_for("SESSIONE ATTIVA".encode(), timeout=90)
            time.sleep(1)
            t0 = time.monotonic()
            w.proc.stdin.write(b"q\n")
            w.proc.stdin.flush()
            w.proc.wait(60)
            e2e.wait_until(lambda: not e2e.rustdesk_running(w.home) and not w.home.leftovers(), 30, "a clean machine")
            times.append(time.monotonic() - t0)
            restored = w.home.user_files() == {k.replace("/", os.sep): v for k, v in e2e.USER_FILES.items()}
            if not restored:
                raise AssertionError("the user's configuration was not restored")
        finally:
            w.close()
    where = " under Wine" if wine else ""
    print("Stop to a clean machine%s (stand-in RustDesk ends at once): %s s" % (where, ", ".join("%.2f" % t for t in times)))
    figure("stop" + ("_wine" if wine else ""), "%.2f s, median of 3 (goal <= 1.5 s)" % statistics.median(times))


def moments(path):
    """The stand-in's own moments (FAKERUSTDESK_TIMES): (what, seconds since 1970, arguments)."""
    out = []
    for line in open(path, encoding="utf-8", errors="replace"):
        f = line.rstrip("\n").split("\t")
        out.append((f[0], int(f[1]) / 1e9, f[3:]))
    return out


def get_id_run(opts, wine):
    """Seconds of one run of the stand-in's --get-id, from its start to its end as seen
    from outside: what a query costs the client at the least."""
    if wine:
        env = dict(os.environ, WINEDEBUG="-all")
        env.pop("DISPLAY", None)
        cmd = ["wine", wine.fakerustdesk, "--get-id"]
    else:
        env, cmd = dict(os.environ), [opts.fakerustdesk, "--get-id"]
    t0 = time.monotonic()
    out = subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60).stdout
    t = time.monotonic() - t0
    if b"123456789" not in out:
        raise AssertionError("the stand-in's --get-id printed no ID: %r" % out)
    return t


def technician_wait(opts, wine=None, sessions=5):
    """From the status poll that carries the start order (the Console's record of serving
    it) to the "started" report with the ID (the Console's record of receiving it),
    beside the floor: the stand-in's own time from its start to its confirmation of the
    key, plus one --get-id run, measured in the same sessions."""
    rows = []
    for _ in range(sessions):
        times = tempfile.mktemp(prefix="tervan-bench-times-")
        where = e2e.win_path(times) if wine else times
        w = Waiting(opts, poll="1", auto="0.5", wine=wine, extra={"FAKERUSTDESK_TIMES": where})
        try:
            def reported():
                for s in w.sessions():
                    for body, at in zip(s["reports"], s["reported_at"]):
                        if isinstance(body, dict) and body.get("status") == "started":
                            return s["start_served_at"], at
                return None
            served, reported_at = e2e.wait_until(reported, 90, "the started report")
            got = moments(times)
        finally:
            w.close()
            if os.path.exists(times):
                os.remove(times)
        start = next(t for what, t, args in got if what == "start" and not args)
        confirmed = next(t for what, t, _ in got if what == "confirmed")
        query = next(t for what, t, args in got if what == "start" and args[:1] == ["--get-id"])
        rows.append({"wait": reported_at - served, "confirm": confirmed - start, "get_id": get_id_run(opts, wine),
                     "launch": start - served, "seen": query - confirmed, "query_to_report": reported_at - query})
    med = {k: statistics.median(r[k] for r in rows) for k in rows[0]}
    floor = med["confirm"] + med["get_id"]
    where = " under Wine" if wine else ""
    print("technician's wait%s, start order served to ID reported (median of %d): %s s" %
          (where, sessions, ", ".join("%.3f" % r["wait"] for r in rows)))
    print("  floor: the stand-in's start to its key confirmation %.3f s + one --get-id run %.3f s = %.3f s" %
          (med["confirm"], med["get_id"], floor))
    print("  where the wait goes (medians): order served to the stand-in's start %.3f s, confirmation to the "
          "--get-id query's start %.3f s, query's start to the report %.3f s" %
          (med["launch"], med["seen"], med["query_to_report"]))
    figure("technician_wait" + ("_wine" if wine else ""),
           "%.2fx the floor (%.3f s against %.3f s, median of %d; goal <= 1.1x)"
           % (med["wait"] / floor, med["wait"], floor, sessions))


def wine_memory(opts, wine):
    """Peak memory of the development exe under Wine waiting for a technician, beside the
    static hello-world after one request. Both over plain HTTP: Wine's WinHTTP cannot be
    told to trust the development Console's certificate."""
    w = Waiting(opts, wine=wine)
    try:
        w.wait_for("Richiesta inviata".encode())
        time.sleep(3)
        ours = status(w.client_pid(), "VmHWM")
        env = dict(os.environ, WINEDEBUG="-all")
        env.pop("DISPLAY", None)
        floor_proc = subprocess.Popen(["wine", opts.hello_exe, w.url + "/"], env=env, stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        floor_proc.stdout.read1(64)  # the prompt: the request is done
        # The largest of the processes that name it: Wine's own launcher may name it too.
        floor = max(status(pid, "VmHWM")
                    for pid in e2e.processes_matching(lambda c: os.path.basename(opts.hello_exe) in c))
        floor_proc.stdin.close()
        floor_proc.wait(30)
    finally:
        w.close()
    print("under Wine, peak resident memory while waiting: quillo-tervan-dev.exe %.1f MiB, "
          "hello-world after one request %.1f MiB" % (ours / 1024, floor / 1024))
    figure("memory_waiting_wine", "%.2fx the hello-world after one request (goal <= 1.5x)" % (ours / floor))


def wine_startup(opts):
    home = e2e.Home()
    try:
        env = dict(os.environ, WINEDEBUG="-all")
        env.pop("DISPLAY", None)
        exe = os.path.join(opts.wine_bin, "quillo-tervan.exe")
        ours, floor = side_by_side(lambda: time_to_prompt(["wine", exe, "-cli"], env),
                                   lambda: time_to_prompt(["wine", opts.hello_exe], env), 9)
    finally:
        home.remove()
    print("under Wine, start to the first prompt (median of 9): quillo-tervan.exe -cli %.0f ms, hello-world %.0f ms"
          % (ours * 1e3, floor * 1e3))
    figure("startup_wine", "%.2fx the static mingw hello-world (goal <= 1.5x)" % (ours / floor))


PARTS = ("startup", "memory", "stop", "technician_wait")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--devconsole", required=True)
    ap.add_argument("--fakerustdesk", required=True)
    ap.add_argument("--hello", required=True)
    ap.add_argument("--wine-bin")
    ap.add_argument("--hello-exe")
    ap.add_argument("--wine-dev-bin")
    ap.add_argument("--wine-fakerustdesk")
    ap.add_argument("--winlaunch")
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--only", default=",".join(PARTS), help="comma-separated, of: " + ", ".join(PARTS))
    ap.add_argument("--wine-only", action="store_true", help="only the figures of the Windows exe")
    opts = ap.parse_args()
    parts = opts.only.split(",")
    unknown = [p for p in parts if p not in PARTS]
    if unknown:
        ap.error("no such figure: " + ", ".join(unknown))
    e2e.OPTS = argparse.Namespace(wine=False, bin=opts.bin)
    if not opts.wine_only:
        if "startup" in parts:
            startup(opts)
        if "memory" in parts:
            memory_and_cpu(opts)
        if "stop" in parts:
            stop(opts)
        if "technician_wait" in parts:
            technician_wait(opts)
    if opts.wine_bin and "startup" in parts:
        wine_startup(opts)
    if opts.wine_dev_bin:
        wine = argparse.Namespace(bin=opts.wine_dev_bin, fakerustdesk=opts.wine_fakerustdesk,
                                  winlaunch=opts.winlaunch)
        if "memory" in parts:
            wine_memory(opts, wine)
        if "stop" in parts:
            stop(opts, wine)
        if "technician_wait" in parts:
            technician_wait(opts, wine)


if __name__ == "__main__":
    main()
