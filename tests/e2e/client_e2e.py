#!/usr/bin/env python3
"""End-to-end tests of the real client, natively or as the Windows exe under Wine.

Each test runs the development client in a temporary home (its own APPDATA,
LOCALAPPDATA and state directory, holding an existing user RustDesk configuration)
against the development Console (an automatic technician), a local release host
serving the stand-in RustDesk, and checks what the user, the Console and the
machine see. Some move the client's wall clock ahead, as a time sync or a resume from
suspend moves a PC's (libfaketime, in the client and what it starts only).

    client_e2e.py --bin DIR --devconsole PATH [--wine] [TestName ...]
"""
import argparse
import hashlib
import http.server
import json
import os
import re
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request

from ends_whole import ends_whole

OPTS = None
RELAY = "relay.quillo.test"
POLL, AFTER = "1", "1"
PASSWORD = "Un0-Tempo-Solo"
KEY, TECHNICIAN = "chiave-del-relay=", "Giulia Ferri"
CLEAN_STOP = "Assistenza terminata. Il collegamento è chiuso e i file temporanei sono stati rimossi.\n"
USER_FILES = {
    "RustDesk/config/RustDesk2.toml": b"rendezvous_server = 'mio.server.it'\n[options]\nkey = 'mia'\n",
    "RustDesk/config/RustDesk.toml": b"password = 'la-mia-password'\n",
    "RustDesk/config/peers/amico.toml": b"[info]\nusername = 'amico'\n",
}
FORM = "Mario Rossi\nRossi Impianti\n333 123 4567\nla stampante non va\n"


def wait_until(cond, timeout, what):
    """Polls cond until it holds; `what` (a text, or a function giving one) explains a time-out."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        v = cond()
        if v:
            return v
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + (what() if callable(what) else what))


def win_path(p):
    return "Z:" + p.replace("/", "\\")


class ReleaseHost:
    """Serves the stand-in RustDesk on loopback: over http, or over https with the given
    certificate and key (PEM) under the given name."""

    def __init__(self, path, tls=None, name="127.0.0.1"):
        data = open(path, "rb").read()
        self.sha256 = hashlib.sha256(data).hexdigest()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                # Wine's WinHTTP writes the whole address in the request line even inside
                # a proxy's tunnel; servers take that form too.
                if urllib.parse.urlsplit(self.path).path != "/rustdesk.exe":
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *a):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        scheme = "http"
        if tls:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(tls)
            self.server.socket = ctx.wrap_socket(self.server.socket, server_side=True)
            scheme = "https"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = "%s://%s:%d/rustdesk.exe" % (scheme, name, self.server.server_address[1])

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class Console:
    """The development Console as a real process, with an automatic technician."""

    def __init__(self):
        self.proc = subprocess.Popen(
            [OPTS.devconsole, "--poll-every", POLL, "--auto-after", AFTER, "--auto-relay", RELAY,
             "--auto-key", KEY, "--auto-password", PASSWORD, "--auto-technician", TECHNICIAN],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, text=True)
        self.url = self.proc.stdout.readline().strip()
        assert self.url.startswith("http://"), "devconsole did not start"
        self.https_url = self.proc.stdout.readline().strip()

    def cert(self):
        """The https listener's certificate (PEM)."""
        with urllib.request.urlopen(self.url + "/control/cert", timeout=10) as r:
            return r.read()

    def control(self, what, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.url + "/control/" + what, data=data, method="POST" if data else "GET")
        with urllib.request.urlopen(req, timeout=10) as r:
            raw = r.read()
        return json.loads(raw) if raw.strip() else None

    def take(self):
        """The technician takes the newest request by hand and sends the start order (with
        the automatic technician off)."""
        self.control("start", {"relay": RELAY, "key": KEY, "password": PASSWORD, "technician": TECHNICIAN})

    def reports(self):
        out = []
        for s in self.control("sessions") or []:
            out += [json.loads(r) if isinstance(r, str) else r for r in s.get("reports", [])]
        return out

    def requests(self):
        return self.control("requests") or []

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class Home:
    """A temporary home with the user's RustDesk configuration: by default an existing
    one; none at all (no %APPDATA%\\RustDesk) with files={}."""

    def __init__(self, files=USER_FILES):
        self.root = tempfile.mkdtemp(prefix="tervan-e2e-")
        self.roaming = os.path.join(self.root, "roaming")
        self.local = os.path.join(self.root, "local")
        self.state = os.path.join(self.local, "it.quillo.tervan")
        self.files = dict(files)
        os.makedirs(self.roaming)
        for rel, data in self.files.items():
            p = os.path.join(self.roaming, rel)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "wb") as f:
                f.write(data)
        os.makedirs(self.local, exist_ok=True)

    def user_files(self):
        out = {}
        base = self.roaming
        for d, _, files in os.walk(base):
            for name in files:
                p = os.path.join(d, name)
                out[os.path.relpath(p, base)] = open(p, "rb").read()
        return out

    def window_profile(self):
        """Where the window keeps its web view's profile: in the state directory, under one
        name whatever the exe is called."""
        return os.path.join(self.state, "window-profile")

    def leftovers(self):
        """What the session left in the state directory besides the lock."""
        if not os.path.isdir(self.state):
            return []
        return sorted(n for n in os.listdir(self.state) if n != "lock")

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def processes_matching(pred):
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            cmd = open("/proc/%s/cmdline" % pid, "rb").read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        if pred(cmd):
            found.append(int(pid))
    return found


class Client:
    """One run of the client program with piped standard streams."""

    def __init__(self, home, console, host, program="quillo-tervan-dev", args=("-cli",), extra_env=None,
                 linux_env=None, user=None):
        env = dict(os.environ)
        env.update(linux_env or {})
        tervan = {
            "TERVAN_CONSOLE_URL": console.url if console else "",
            "TERVAN_RUSTDESK_URL": host.url if host else "",
            "TERVAN_RUSTDESK_SHA256": host.sha256 if host else "",
            "TERVAN_RUSTDESK_HOSTS": "127.0.0.1",
            "FAKERUSTDESK_CONFIRM_MS": "200",
            # RustDesk as published: a packer into LOCALAPPDATA\rustdesk, the ID after
            # the packer's own lines, which name an account folder of digits.
            "FAKERUSTDESK_FORM": "published",
            "FAKERUSTDESK_ACCOUNT": "20481234",
        }
        tervan.update(extra_env or {})
        if OPTS.wine:
            exe = os.path.join(OPTS.bin, program + ".exe")
            sets = ["APPDATA=" + win_path(home.roaming), "LOCALAPPDATA=" + win_path(home.local),
                    "LocalAppData=" + win_path(home.local)]
            sets += ["%s=%s" % kv for kv in tervan.items()]
            cmd = [OPTS.wine_run, os.path.join(OPTS.bin, "winlaunch.exe")] + sets + ["--", win_path(exe)] + list(args)
        else:
            env.update({"APPDATA": home.roaming, "LOCALAPPDATA": home.local, "LocalAppData": home.local})
            env.update(tervan)
            cmd = [os.path.join(OPTS.bin, program)] + list(args)
            if user:
                cmd = ["runuser", "-u", user, "--"] + cmd
        self.program = program
        self.home = home
        self.proc = subprocess.Popen(cmd, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.out = b""
        self.err = b""
        self.lock = threading.Lock()
        threading.Thread(target=self._pump, args=(self.proc.stdout, "out"), daemon=True).start()
        threading.Thread(target=self._pump, args=(self.proc.stderr, "err"), daemon=True).start()

    def _pump(self, stream, name):
        while True:
            chunk = stream.read1(4096)
            if not chunk:
                return
            with self.lock:
                setattr(self, name, getattr(self, name) + chunk)

    def text(self):
        with self.lock:
            return self.out.decode("utf-8", "replace")

    def errors(self):
        with self.lock:
            return self.err.decode("utf-8", "replace")

    def send(self, s):
        self.proc.stdin.write(s.encode())
        self.proc.stdin.flush()

    def wait_for(self, needle, timeout=90):
        wait_until(lambda: needle in self.text(), timeout,
                   lambda: "%r in the output:\n%s\nstderr:\n%s" % (needle, self.text(), self.errors()))

    def wait(self, timeout=60):
        code = self.proc.wait(timeout)
        time.sleep(0.2)  # let the pumps take the last bytes
        return code

    def client_pids(self):
        """Linux process ids of this client itself (not its watchdog): this build's program,
        carrying this test's home (natively) or this run's Wine prefix. Another run's
        client of the same name is never touched."""
        if OPTS.wine:
            exe = win_path(os.path.join(OPTS.bin, self.program + ".exe"))
        else:
            exe = os.path.join(OPTS.bin, self.program)
        return [pid for pid in processes_matching(lambda c: exe in c and "reap" not in c and "winlaunch" not in c)
                if run_mark(self.home) in environ_of(pid)]

    def kill_hard(self):
        for pid in self.client_pids():
            os.kill(pid, signal.SIGKILL)


def loopback_name():
    """This machine's name when it resolves to loopback: a host that our own rules do not
    exempt from proxying (loopback itself is never proxied), or None."""
    name = socket.gethostname()
    try:
        return name if name != "localhost" and socket.gethostbyname(name).startswith("127.") else None
    except OSError:
        return None


class Tinyproxy:
    """A real forwarding proxy on loopback (Debian's tinyproxy), ended by its process id."""

    def __init__(self, root, tag):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        self.port = s.getsockname()[1]
        s.close()
        conf = os.path.join(root, tag + ".conf")
        self.log = os.path.join(root, tag + ".log")
        with open(conf, "w") as f:
            f.write("Port %d\nListen 127.0.0.1\nTimeout 30\nLogLevel Connect\nMaxClients 20\n" % self.port)
        self.proc = subprocess.Popen(["tinyproxy", "-d", "-c", conf], stdin=subprocess.DEVNULL,
                                     stdout=open(self.log, "wb"), stderr=subprocess.STDOUT)

        def accepting():
            try:
                socket.create_connection(("127.0.0.1", self.port), 1).close()
                return True
            except OSError:
                return False
        wait_until(accepting, 10, lambda: "tinyproxy on port %d:\n%s" % (self.port, self.text()))

    def text(self):
        with open(self.log, errors="replace") as f:
            return f.read()

    def connects(self):
        return re.findall(r": CONNECT (\S+) HTTP", self.text())

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


INTERNET_SETTINGS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"


def set_system_proxy(proxy="", bypass="", script=""):
    """Sets the Wine prefix's Internet Options as the Windows dialog keeps them (the value
    that WinHttpGetIEProxyConfigForCurrentUser reads); with no arguments, removes them."""
    if not (proxy or script):
        subprocess.run([OPTS.wine_run, "reg", "delete", INTERNET_SETTINGS, "/v", "DefaultConnectionSettings", "/f"],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=90)
        return
    flags = 1 | (2 if proxy else 0) | (4 if script else 0)  # direct, fixed proxy, script
    blob = struct.pack("<III", 0x46, 0, flags)
    for text in (proxy, bypass, script):
        blob += struct.pack("<I", len(text)) + text.encode()
    blob += b"\0" * 32
    r = subprocess.run([OPTS.wine_run, "reg", "add", INTERNET_SETTINGS, "/v", "DefaultConnectionSettings",
                        "/t", "REG_BINARY", "/d", blob.hex(), "/f"], stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=90)
    assert r.returncode == 0, "reg add: %r %r" % (r.stdout, r.stderr)


def trust_in_prefix(pem):
    """Adds the certificates of a PEM text to the Wine prefix user's trusted roots (the
    registry store that Windows programs' chain checks consult); returns a function that
    removes them again."""
    keys = []
    for block in re.findall(rb"-----BEGIN CERTIFICATE-----.+?-----END CERTIFICATE-----", pem, re.S):
        der = ssl.PEM_cert_to_DER_cert(block.decode())
        key = r"HKCU\Software\Microsoft\SystemCertificates\Root\Certificates\%s" % (
            hashlib.sha1(der).hexdigest().upper())
        blob = struct.pack("<III", 32, 1, len(der)) + der  # the certificate property, as stores keep it
        r = subprocess.run([OPTS.wine_run, "reg", "add", key, "/v", "Blob", "/t", "REG_BINARY", "/d", blob.hex(), "/f"],
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=90)
        assert r.returncode == 0, "reg add: %r %r" % (r.stdout, r.stderr)
        keys.append(key)

    def untrust():
        for key in keys:
            subprocess.run([OPTS.wine_run, "reg", "delete", key, "/f"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=90)
    return untrust


SHELL_FOLDERS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer"


def wine_reg(*args):
    return subprocess.run([OPTS.wine_run, "reg"] + list(args), stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=90)


def set_shell_folder(name, path):
    """Points one of the Wine prefix user's shell folders at `path` in both keys that the
    system reads, as a company's folder redirection does; returns a function that puts
    the values back."""
    before = []
    for key, kind in (("User Shell Folders", "REG_EXPAND_SZ"), ("Shell Folders", "REG_SZ")):
        full = SHELL_FOLDERS + "\\" + key
        said = wine_reg("query", full, "/v", name).stdout.decode(errors="replace")
        m = re.search(r"^\s*%s\s+(REG_\w+)\s+(.*?)\s*$" % re.escape(name), said, re.M)
        before.append((full, m.groups() if m else None))
        r = wine_reg("add", full, "/v", name, "/t", kind, "/d", path, "/f")
        assert r.returncode == 0, "reg add: %r %r" % (r.stdout, r.stderr)

    def put_back():
        for full, old in before:
            if old:
                wine_reg("add", full, "/v", name, "/t", old[0], "/d", old[1], "/f")
            else:
                wine_reg("delete", full, "/v", name, "/f")
    return put_back


def reaper_running():
    """Watchdogs of the programs these tests run: the client, and the window test program
    that is the client under another name."""
    return processes_matching(lambda c: "--reap" in c and ("quillo-tervan" in c or "window-client" in c))


def wine_prefix():
    """The Wine prefix of this run, as wine-run.sh chooses it."""
    return os.path.normpath(os.environ.get("WINEPREFIX") or os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "wine-prefix"))


def run_mark(home):
    """What the environment of this run's processes holds and another run's does not:
    natively the home, under Wine the prefix of this run."""
    if OPTS.wine:
        return b"WINEPREFIX=" + wine_prefix().encode() + b"\0"
    return home.root.encode()


def environ_of(pid):
    try:
        with open("/proc/%d/environ" % pid, "rb") as f:
            return f.read()
    except OSError:
        return b""


def own_watchdogs(home):
    """The watchdogs of this test's clients alone: another run's are never waited for."""
    return [pid for pid in reaper_running() if run_mark(home) in environ_of(pid)]


def rustdesk_running(home):
    """Stand-in RustDesk processes started from the temporary home."""
    return processes_matching(lambda c: "rustdesk" in c.lower() and (home.root in c or win_path(home.root) in c))


def save_as_rustdesk(path, data):
    """Writes a file as RustDesk saves its configuration: whole, under a temporary name
    beside it, renamed over the old one."""
    tmp = os.path.join(os.path.dirname(path), "RustDesk.%d_ThreadId(1)_%d" % (os.getpid(), time.time_ns()))
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def give(path, account):
    """Hands a folder and everything in it to an account (a pwd entry)."""
    for d, _, files in os.walk(path):
        for p in [d] + [os.path.join(d, f) for f in files]:
            os.chown(p, account.pw_uid, account.pw_gid)


FAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"


class WallClock:
    """A wall clock of the client's own that the test moves, as a time sync or a resume
    from suspend moves a PC's: libfaketime (Debian's faketime) in the processes started
    with `env` (the client, and its watchdog and RustDesk, which inherit it), an offset
    file it reads afresh on every call. Steady clocks are left alone, and so is every
    process started without `env`: this script, the Console and the Wine server."""

    def __init__(self, root):
        assert os.path.exists(FAKETIME), FAKETIME + " is missing: scripts/setup.sh installs Debian's faketime"
        # Under Wine every process inherits the Linux environment of the one that starts it:
        # only a Wine server that the client's own start brought up would share its clock.
        assert not OPTS.wine or wine_server_up(), "the Wine server of %s is not up (wine_up)" % wine_prefix()
        self.file = os.path.join(root, "faketime")
        self.move("+0")
        self.env = {"LD_PRELOAD": FAKETIME, "FAKETIME_TIMESTAMP_FILE": self.file, "FAKETIME_NO_CACHE": "1",
                    "FAKETIME_DONT_FAKE_MONOTONIC": "1"}

    def move(self, offset):
        """Sets the offset from the real time, in libfaketime's terms ("+3h")."""
        tmp = self.file + ".new"
        with open(tmp, "w") as f:
            f.write(offset + "\n")
        os.replace(tmp, self.file)

    def assert_runs_in(self, client):
        pids = client.client_pids()
        assert pids, "the client is not running"
        for pid in pids:
            with open("/proc/%d/maps" % pid) as f:
                assert FAKETIME in f.read(), "pid %d runs on the real clock" % pid


def wine_server_up():
    mark = b"WINEPREFIX=" + wine_prefix().encode() + b"\0"
    return [pid for pid in processes_matching(lambda c: "wineserver" in c) if mark in environ_of(pid)]


class ClientTest(unittest.TestCase):
    maxDiff = None  # a folder that is not back shows every file that differs

    def setUp(self):
        self.home = Home()
        self.console = Console()
        self.host = ReleaseHost(OPTS.fakerustdesk)
        self.clients = []

    def tearDown(self):
        self.end_clients()
        self.console.stop()
        self.host.stop()
        self.home.remove()

    def end_clients(self):
        for c in self.clients:
            if c.proc.poll() is None:
                c.kill_hard()
                c.proc.kill()
        self.clients = []
        wait_until(lambda: not own_watchdogs(self.home), 60, "the watchdog to finish")

    def fresh_home(self, files=USER_FILES):
        """Ends this test's clients and goes on in a new home: for the next row of a
        table, or a user with other RustDesk files."""
        self.end_clients()
        self.home.remove()
        self.home = Home(files)

    def start(self, **kw):
        c = Client(self.home, self.console, self.host, **kw)
        self.clients.append(c)
        return c

    def go_live(self, c, while_waiting=None):
        """Sends the form and waits for the live session and its started report;
        while_waiting runs once the request waits for the technician."""
        before = len(self.console.reports())
        c.send(FORM)
        if while_waiting:
            c.wait_for("Richiesta inviata.")
            while_waiting()
        c.wait_for("SESSIONE ATTIVA")
        wait_until(lambda: any(r.get("status") == "started" for r in self.console.reports()[before:]), 30,
                   "the started report")

    def assert_clean(self):
        self.assertEqual(self.home.user_files(), {k.replace("/", os.sep): v for k, v in self.home.files.items()},
                         "the user's RustDesk configuration is back byte for byte")
        self.assertEqual(self.home.leftovers(), [], "no run directory, no session.json")
        self.assertEqual(sorted(os.listdir(self.home.local)), [os.path.basename(self.home.state)],
                         "nothing in LOCALAPPDATA besides the client's own folder (no rustdesk unpacked)")
        wait_until(lambda: not rustdesk_running(self.home), 15, "no RustDesk process left")

    def https_endpoints(self):
        """The Console and a release host over https under this machine's name, so that a
        proxy applies to them, their certificates trusted in the Wine prefix. Returns the client's environment and the two host:port the proxies are asked for."""
        name = loopback_name()
        if not name:
            self.skipTest("this machine's name does not resolve to loopback")
        tls = os.path.join(self.home.root, "release.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", tls, "-out", tls,
                        "-days", "1", "-subj", "/CN=" + name, "-addext", "subjectAltName=DNS:" + name],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        host = ReleaseHost(OPTS.fakerustdesk, tls=tls, name=name)
        self.addCleanup(host.stop)
        # Wine's WinHTTP drops a certificate it refused, so the client cannot pin it: the
        # prefix trusts both servers instead, for this test only.
        self.addCleanup(trust_in_prefix(self.console.cert() + open(tls, "rb").read()))
        console_port = self.console.https_url.rsplit(":", 1)[1]
        host_port = host.url.split(":")[2].split("/")[0]
        env = {"TERVAN_CONSOLE_URL": "https://%s:%s" % (name, console_port), "TERVAN_RUSTDESK_URL": host.url,
               "TERVAN_RUSTDESK_SHA256": host.sha256}
        return env, name, {"%s:%s" % (name, console_port), "%s:%s" % (name, host_port)}

    def whole_session(self, env=None, while_live=None):
        """A session from the form to "q", stopped cleanly; while_live runs before the "q"."""
        c = self.start(extra_env=env)
        c.wait_for("Nome e cognome: ")
        before = len(self.console.reports())
        self.go_live(c)
        if while_live:
            while_live()
        c.send("q\n")
        self.assertEqual(c.wait(), 0, c.errors())
        self.assertIn(CLEAN_STOP, c.text())
        self.assertEqual([r["status"] for r in self.console.reports()[before:]], ["started", "stopped"])
        self.assert_clean()

    def proxies(self, *tags):
        out = [Tinyproxy(self.home.root, t) for t in tags]
        for p in out:
            self.addCleanup(p.stop)
        return out

    def test_system_proxy_carries_the_whole_session(self):
        # Internet Options name a proxy and no proxy variable is set: the Console's calls
        # and the download go through it; the bypass list and a proxy variable decide
        # before it.
        if not OPTS.wine:
            self.skipTest("the system's proxy settings are read on Windows")
        env, name, both = self.https_endpoints()
        system, variable = self.proxies("system", "variable")
        self.addCleanup(set_system_proxy)
        fixed = "127.0.0.1:%d" % system.port
        cases = [
            ("the settings' proxy", dict(proxy=fixed, bypass="*.intra.example"), {}, system),
            ("the Console's host in the bypass list", dict(proxy=fixed, bypass="*.intra.example;" + name), {}, None),
            ("a proxy variable", dict(proxy=fixed), {"HTTPS_PROXY": "http://127.0.0.1:%d" % variable.port}, variable),
        ]
        for what, settings, extra, via in cases:
            with self.subTest(what):
                seen = {p: len(p.connects()) for p in (system, variable)}
                set_system_proxy(**settings)
                self.whole_session(dict(env, **extra))
                for p in (system, variable):
                    self.assertEqual(set(p.connects()[seen[p]:]), both if p is via else set(), p.text())

    def test_automatic_configuration_script_names_the_proxy(self):
        if not OPTS.wine:
            self.skipTest("the system's proxy settings are read on Windows")
        env, name, both = self.https_endpoints()
        (proxy,) = self.proxies("scripted")
        script = ('function FindProxyForURL(url, host) {\n'
                  '  return host == "%s" ? "PROXY 127.0.0.1:%d" : "DIRECT";\n}\n' % (name, proxy.port)).encode()

        class Script(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "application/x-ns-proxy-autoconfig")
                self.send_header("Content-Length", str(len(script)))
                self.end_headers()
                self.wfile.write(script)

            def log_message(self, *a):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Script)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        self.addCleanup(set_system_proxy)
        set_system_proxy(script="http://127.0.0.1:%d/proxy.pac" % server.server_address[1])
        self.whole_session(env)
        self.assertEqual(set(proxy.connects()), both, proxy.text())

    def test_whole_request_in_text_mode(self):
        c = self.start()
        c.wait_for("Nome e cognome: ")
        self.go_live(c)
        out = c.text()
        for line in ["Quillo Tervan — richiesta di assistenza remota",
                     "Quillo non telefona mai per primo per farti installare questo programma: "
                     "vai avanti solo se hai chiesto tu assistenza.",
                     "Richiesta inviata. Se ti chiamiamo, comunica questo codice: ",
                     "Giulia Ferri (tecnico Quillo) ha preso in carico la richiesta. Preparo il collegamento sicuro…",
                     "SESSIONE ATTIVA: Giulia Ferri vede il tuo schermo e può usare mouse e tastiera, termina da sola alle "]:
            self.assertIn(line, out)
        if not OPTS.wine:
            # RustDesk, started while the lock is held, has not inherited the lock file.
            # (The watchdog opens it on its own; that it never inherits the client's is
            # shown by its recovery after a hard kill.)
            lock = os.path.join(self.home.state, "lock")
            for pid in rustdesk_running(self.home):
                fds = "/proc/%d/fd" % pid
                for fd in os.listdir(fds) if os.path.isdir(fds) else []:
                    try:
                        self.assertNotEqual(os.readlink(os.path.join(fds, fd)), lock, "pid %d holds the lock" % pid)
                    except OSError:
                        pass
        c.send("q\n")
        self.assertEqual(c.wait(), 0, c.errors())
        self.assertIn(CLEAN_STOP, c.text())
        reports = self.console.reports()
        self.assertEqual([r["status"] for r in reports], ["started", "stopped"])
        self.assertRegex(reports[0].get("rustdesk_id", ""), r"^\d{6,12}$")
        self.assertEqual(reports[1].get("rustdesk_id"), reports[0]["rustdesk_id"])
        self.assert_clean()

    def two_accounts(self):
        """Natively as root: this test's home given to `nobody`, whose client the test runs,
        and a stand-in RustDesk of `daemon`, which that client can neither open nor place.
        Returns a function that starts that RustDesk and returns what ends it."""
        if OPTS.wine or os.geteuid() != 0 or not shutil.which("runuser"):
            self.skipTest("natively, as root, to run the client and the other RustDesk as two accounts")
        import pwd
        self.nobody, daemon = pwd.getpwnam("nobody"), pwd.getpwnam("daemon")
        give(self.home.root, self.nobody)
        other = tempfile.mkdtemp(prefix="tervan-e2e-other-")
        self.addCleanup(shutil.rmtree, other, True)
        stand_in = os.path.join(other, "rustdesk.exe")
        shutil.copy(OPTS.fakerustdesk, stand_in)
        give(other, daemon)
        os.chmod(other, 0o700)

        def start_theirs():
            theirs = subprocess.Popen(["runuser", "-u", "daemon", "--", stand_in, "--service"],
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                      start_new_session=True)

            def end_theirs():
                if theirs.poll() is None:
                    os.killpg(theirs.pid, signal.SIGKILL)
                    theirs.wait(30)
            self.addCleanup(end_theirs)
            wait_until(lambda: processes_matching(lambda cmd: stand_in in cmd and "runuser" not in cmd), 30,
                       "the other account's RustDesk")
            return end_theirs
        return start_theirs

    def test_another_accounts_rustdesk_does_not_hold_the_restore_back(self):
        # The client as one account, and while its session is live a RustDesk of another
        # account, which the client can neither open nor place: it cannot be the
        # session's, so the stop ends as any clean stop and the user's folder is back.
        start_theirs = self.two_accounts()
        c = self.start(user="nobody")
        c.wait_for("Nome e cognome: ")
        self.go_live(c)
        end_theirs = start_theirs()
        c.send("q\n")
        self.assertEqual(c.wait(), 0, c.errors())
        self.assertIn(CLEAN_STOP, c.text())
        self.assertEqual([r["status"] for r in self.console.reports()], ["started", "stopped"])
        files = self.home.user_files()
        for rel, data in USER_FILES.items():
            self.assertEqual(files.get(rel.replace("/", os.sep)), data, "the user's file is back at once: " + rel)
        self.assertNotIn("session.json", self.home.leftovers())
        self.assertEqual([n for n in self.home.leftovers() if n.startswith("run-")], [], "no run directory")
        # Only the session's new scratch directories wait, for a start that finds no
        # RustDesk running; they block nothing.
        end_theirs()
        again = self.start(user="nobody")
        again.wait_for("Nome e cognome: ")
        again.proc.stdin.close()
        self.assertEqual(again.wait(), 0, again.errors())
        self.assertNotIn("Riavvia", again.text())
        self.assert_clean()

    def leave_folders_waiting(self):
        """A user with no RustDesk of their own asks for help, and while the session is live
        another account's RustDesk starts: at the stop the folders the session made
        (%APPDATA%\\RustDesk among them) wait in scratch.json. Then that RustDesk ends."""
        self.fresh_home(files={})
        start_theirs = self.two_accounts()
        c = self.start(user="nobody")
        self.go_live(c)
        end_theirs = start_theirs()
        c.send("q\n")
        self.assertEqual(c.wait(), 0, c.errors())
        self.assertIn(CLEAN_STOP, c.text())
        self.assertIn("scratch.json", self.home.leftovers(), "the session's folders wait")
        self.assertTrue(os.path.isdir(os.path.join(self.home.roaming, "RustDesk")), "the session made no folder")
        end_theirs()

    def test_folders_left_waiting_spare_the_users_later_configuration(self):
        # Then the user sets up a RustDesk of their own, in a folder that the record of
        # the waiting folders names, and opens the client again.
        def to_the_form():
            c = self.start(user="nobody")
            c.wait_for("Nome e cognome: ")
            c.proc.stdin.close()
            self.assertEqual(c.wait(), 0, c.errors())

        def session_killed_hard():
            # It finds the folder there and backs it up; its watchdog recovers.
            c = self.start(user="nobody")
            self.go_live(c)
            c.kill_hard()
            c.wait()
            wait_until(lambda: not rustdesk_running(self.home), 30, "RustDesk to end with the client")
            wait_until(lambda: not own_watchdogs(self.home), 60, "the watchdog's recovery")
            self.assertNotIn("session.json", self.home.leftovers(), "the watchdog finished its recovery")

        own = b"rendezvous_server = 'rd.studio-rossi.it'\n[options]\nkey = 'nostra'\n"
        for what, later in (("a start that reaches the form", to_the_form),
                            ("a session killed hard while live", session_killed_hard)):
            with self.subTest(what):
                self.leave_folders_waiting()
                config = os.path.join(self.home.roaming, "RustDesk", "config")
                os.makedirs(config, exist_ok=True)
                with open(os.path.join(config, "RustDesk2.toml"), "wb") as f:
                    f.write(own)
                give(os.path.join(self.home.roaming, "RustDesk"), self.nobody)
                later()
                self.assertEqual(self.home.user_files().get(os.path.join("RustDesk", "config", "RustDesk2.toml")),
                                 own, "the user's own RustDesk configuration is still there")

    def test_network_settings_changed_while_live_are_undone(self):
        # While the technician works, the user changes RustDesk's network settings: the
        # options file no longer names the help desk's relay, or is gone. The stop puts
        # the user's folder back all the same, their own password included.
        def options():
            return os.path.join(self.home.roaming, "RustDesk", "config", "RustDesk2.toml")

        def relay_edited_out():
            text = open(options(), "rb").read()
            self.assertIn(("'%s'" % RELAY).encode(), text, "the session's options")
            save_as_rustdesk(options(), text.replace(RELAY.encode(), b"altro.server.it"))

        for what, change in (("the relay edited out", relay_edited_out),
                             ("the options file deleted", lambda: os.remove(options()))):
            with self.subTest(what):
                self.fresh_home()
                self.whole_session(while_live=change)

    def test_long_queue_then_a_session_leaves_no_rustdesk(self):
        # The request waits long for a technician, and meanwhile the PC's clock moves ahead
        # by three hours: what the session unpacked and logged still goes at the stop.
        clock = WallClock(self.home.root)
        self.console.control("auto", {"off": True})
        c = self.start(linux_env=clock.env)
        moved = []

        def queue():
            wait_until(lambda: os.path.exists(os.path.join(self.home.state, "session.json")), 60,
                       "the preparation's record")
            clock.move("+3h")
            moved.append(time.time())
            self.console.take()
        self.go_live(c, while_waiting=queue)
        # The client goes by the moved clock: its session ends an hour after the moved now
        # (the Console's expiry, an hour after the real one, has passed for it).
        shown = re.search(r"termina da sola alle (\d\d:\d\d)", c.text())
        self.assertTrue(shown, c.text())
        self.assertIn(shown.group(1), {time.strftime("%H:%M", time.localtime(t + 4 * 3600))
                                       for t in (moved[0], time.time())}, "the client's clock is three hours ahead")
        c.send("q\n")
        self.assertEqual(c.wait(), 0, c.errors())
        self.assertIn(CLEAN_STOP, c.text())
        self.assertEqual([r["status"] for r in self.console.reports()], ["started", "stopped"])
        made = [os.path.join(self.home.local, "rustdesk"), os.path.join(self.home.roaming, "RustDesk", "log")]
        self.assertEqual([p for p in made if os.path.exists(p)], [], "RustDesk unpacked, its logs: the session's")
        self.assert_clean()

    def test_session_ends_by_itself_when_the_wall_clock_passes_its_end(self):
        # While live, the PC's clock moves past the end the session showed (the Console,
        # on its own clock, still answers "active"): the session ends by itself.
        clock = WallClock(self.home.root)
        c = self.start(linux_env=clock.env)
        self.go_live(c)
        clock.assert_runs_in(c)
        # Three hours: past the end (an hour, the Console's expiry) and past the age up to
        # which recovery takes the scratch folders for the session's; the stop, there the
        # whole time, removes them all the same.
        clock.move("+3h")
        wait_until(lambda: c.proc.poll() is not None, 30,
                   lambda: "the session to end by itself, its end passed:\n" + c.text())
        reports = self.console.reports()
        self.assertEqual([r["status"] for r in reports], ["started", "stopped"])
        self.assertEqual(reports[1].get("detail"), "local_expiry")
        self.assert_clean()

    def test_second_start_is_refused_and_the_first_goes_on(self):
        first = self.start()
        first.wait_for("Nome e cognome: ")
        second = self.start()
        self.assertEqual(second.wait(), 1)
        if not OPTS.wine:  # on Windows the text is in a message box
            self.assertIn("Quillo Tervan è già aperto.", second.errors())
        self.go_live(first)
        first.send("q\n")
        self.assertEqual(first.wait(), 0, first.errors())
        self.assert_clean()

    def test_killed_hard_while_live_is_undone_by_the_watchdog(self):
        c = self.start()
        self.go_live(c)
        self.assertTrue(os.path.exists(os.path.join(self.home.state, "session.json")))
        c.kill_hard()
        c.wait()
        wait_until(lambda: not rustdesk_running(self.home), 30, "RustDesk to end with the client")
        wait_until(lambda: not own_watchdogs(self.home) and not self.home.leftovers(), 60, "the watchdog's recovery")
        self.assert_clean()

    def test_interrupt_while_live_reports_stopped(self):
        if OPTS.wine:
            self.skipTest("a GUI program under Wine gets no console interrupt; log-off is tested instead")
        c = self.start()
        self.go_live(c)
        for pid in c.client_pids():
            os.kill(pid, signal.SIGINT)
        self.assertEqual(c.wait(), 130, c.errors())
        self.assertEqual([r["status"] for r in self.console.reports()], ["started", "stopped"])
        self.assert_clean()
        # The lock was released: a new start goes on to the form.
        again = self.start()
        again.wait_for("Nome e cognome: ")
        again.proc.stdin.close()
        self.assertEqual(again.wait(), 0)

    def test_log_off_while_live_ends_the_session(self):
        if not OPTS.wine:
            self.skipTest("log-off reaches only a Windows program")
        # Wine makes top-level windows only with a display.
        display = ":%d" % (90 + os.getpid() % 100)
        xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "800x600x24"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.addCleanup(xvfb.kill)
        time.sleep(1)
        shown = {"TERVAN_WINE_DISPLAY": display}
        c = self.start(linux_env=shown)
        self.go_live(c)
        r = subprocess.run([OPTS.wine_run, os.path.join(OPTS.bin, "winlaunch.exe"), "--endsession"], timeout=90,
                           stdin=subprocess.DEVNULL, env=dict(os.environ, **shown))
        self.assertEqual(r.returncode, 0, "the client's top-level window took log-off")
        c.wait(60)
        self.assertEqual([r["status"] for r in self.console.reports()], ["started", "stopped"])
        self.assert_clean()

    def start_window_client(self, extra_env=None):
        """The Windows window on the stand-in WebView2 runtime (window-client.exe, a test
        program) on a display of its own: its page asks for help, and once live the
        window gets WM_CLOSE unless told to stay open."""
        display = ":%d" % (190 + os.getpid() % 100)
        xvfb = subprocess.Popen(["Xvfb", display, "-nolisten", "tcp", "-screen", "0", "1280x1024x24"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (xvfb.terminate(), xvfb.wait(10)))
        time.sleep(1)
        c = self.start(program="window-client", args=(), linux_env={"TERVAN_WINE_DISPLAY": display},
                       extra_env=extra_env)
        c.wait_for("SESSIONE ATTIVA", timeout=180)
        return c

    def test_window_closed_while_live_restores_the_configuration(self):
        c = self.start_window_client()
        self.assertEqual(c.wait(90), 0, c.errors())
        self.assertEqual([r["status"] for r in self.console.reports()], ["started", "stopped"])
        self.assertFalse(os.path.exists(self.home.window_profile()), "the window left its profile")
        self.assert_clean()

    def test_window_killed_hard_while_live_leaves_no_profile(self):
        # The stand-in runtime's browser profile is held open while the window lives;
        # killed, the client cannot remove it: its watchdog does.
        c = self.start_window_client(extra_env={"WINDOW_CLIENT_STAYS_OPEN": "1"})
        profile = self.home.window_profile()
        self.assertTrue(os.path.isdir(profile), "the stand-in made no profile: " + profile)
        c.kill_hard()
        c.wait()
        wait_until(lambda: not rustdesk_running(self.home), 30, "RustDesk to end with the client")
        wait_until(lambda: not own_watchdogs(self.home) and not self.home.leftovers(), 60, "the watchdog's recovery")
        self.assertFalse(os.path.exists(profile), "the watchdog left the window's profile")
        self.assert_clean()

    def roaming_on_a_share(self):
        """Redirects the Wine prefix's roaming application data to a share (\\\\server\\share
        in the registry's shell folders, reached through the prefix's dosdevices/unc) for
        this test; returns the Linux folder behind it."""
        server = os.path.join(wine_prefix(), "dosdevices", "unc", "tervan-fs")
        share = os.path.join(server, "profili")
        behind = os.path.join(self.home.root, "share")
        os.makedirs(os.path.join(behind, "Roaming"))
        os.makedirs(server, exist_ok=True)
        if os.path.lexists(share):  # left by a run cut short
            os.unlink(share)
        os.symlink(behind, share)

        def unshare():
            os.unlink(share)
            for made in (server, os.path.dirname(server)):
                try:
                    os.rmdir(made)
                except OSError:
                    pass  # something else is in it: not ours to remove
        self.addCleanup(unshare)
        self.addCleanup(set_shell_folder("AppData", r"\\tervan-fs\profili\Roaming"))
        return os.path.join(behind, "Roaming")

    def test_window_with_roaming_data_on_a_share_writes_nothing_there(self):
        if not OPTS.wine:
            self.skipTest("the shell folders are Windows'")
        # Folder redirection puts roaming application data on a file server: the web
        # view's profile must not be there. On it, the profile an older build made for a
        # copy the browser saved as "quillo-tervan (1).exe", and a folder of the user's.
        roaming = self.roaming_on_a_share()
        old = os.path.join(roaming, "quillo-tervan (1).exe", "EBWebView")
        os.makedirs(old)
        for path, data in ((os.path.join(old, "Local State"), b"{}"),
                           (os.path.join(roaming, "Documenti", "nota.txt"), b"mia")):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)

        def on_share():
            return sorted(os.path.relpath(os.path.join(d, n), roaming)
                          for d, dirs, files in os.walk(roaming) for n in dirs + files)
        mine = ["Documenti", os.path.join("Documenti", "nota.txt")]
        c = self.start_window_client()
        # The window is open with its profile made: in local application data, and the
        # old profile already gone with the start.
        self.assertEqual(on_share(), mine, "while the window is open")
        self.assertIn("profile: " + win_path(self.home.window_profile()) + "\n", c.text().replace("\r", ""))
        self.assertEqual(c.wait(90), 0, c.errors())
        self.assertEqual(on_share(), mine, "after the window closed")
        self.assertFalse(os.path.exists(self.home.window_profile()), "the window left its profile")
        self.assert_clean()

    def hold(self, path, seconds):
        """Holds a file for a while as another program can: under Wine a second Windows
        process opens it without sharing; natively it is made immutable."""
        if OPTS.wine:
            holder = subprocess.Popen([OPTS.wine_run, os.path.join(OPTS.bin, "winlaunch.exe"), "--hold",
                                       win_path(path), str(int(seconds * 1000))],
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
            said = []
            threading.Thread(target=lambda: said.append(holder.stdout.readline()), daemon=True).start()
            self.addCleanup(holder.wait, 60)
            wait_until(lambda: said, 60, "the hold on " + path)
            self.assertEqual(said[0].strip(), b"held")
            return
        if subprocess.run(["chattr", "+i", path], stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("making a file immutable needs CAP_LINUX_IMMUTABLE")
        release = threading.Timer(seconds, lambda: subprocess.run(["chattr", "-i", path]))
        release.start()
        self.addCleanup(lambda: (release.join(), subprocess.run(["chattr", "-i", path])))

    def test_a_configuration_file_held_while_stopping_is_waited_out(self):
        c = self.start()
        self.go_live(c)
        self.hold(os.path.join(self.home.roaming, "RustDesk", "config", "RustDesk2.toml"), 3)
        c.send("q\n")
        self.assertEqual(c.wait(), 0, c.errors())
        self.assertIn(CLEAN_STOP, c.text())
        self.assertEqual([r["status"] for r in self.console.reports()], ["started", "stopped"])
        self.assert_clean()

    def test_evidence_zero_filled_after_a_power_cut_is_recovered_at_start(self):
        # The power goes while live: the client, its watchdog and RustDesk die at once,
        # and a file whose data had not reached the disk reads back zero-filled.
        for damaged in (os.path.join(self.home.state, "session.json"),
                        os.path.join(self.home.roaming, "RustDesk", "config", "RustDesk2.toml")):
            with self.subTest(os.path.basename(damaged)):
                c = self.start()
                self.go_live(c)
                watchdog = wait_until(lambda: own_watchdogs(self.home), 30, "this client's watchdog")
                for pid in c.client_pids() + watchdog + rustdesk_running(self.home):
                    os.kill(pid, signal.SIGKILL)
                c.wait()
                wait_until(lambda: not own_watchdogs(self.home), 30, "the watchdog to die")
                wait_until(lambda: not rustdesk_running(self.home), 30, "RustDesk to die with them")
                with open(damaged, "r+b") as f:
                    f.write(b"\0" * os.path.getsize(damaged))
                again = self.start()
                again.wait_for("Nome e cognome: ")
                self.assertEqual(self.home.leftovers(), [], "recovered before the form appeared")
                again.proc.stdin.close()
                self.assertEqual(again.wait(), 0, again.errors())
                self.assert_clean()

    def test_profile_behind_a_link_is_watched_stopped_and_restored(self):
        # APPDATA and LOCALAPPDATA moved to another disk, a link left in their place
        # (made from the Linux side, which Windows programs under Wine see as a folder link).
        elsewhere = os.path.join(self.home.root, "elsewhere")
        os.makedirs(elsewhere)
        for name in ("roaming", "local"):
            os.rename(os.path.join(self.home.root, name), os.path.join(elsewhere, name))
            os.symlink(os.path.join(elsewhere, name), os.path.join(self.home.root, name))
        c = self.start()
        self.go_live(c)
        # Watched: RustDesk runs on behind the link, so the session stays live.
        time.sleep(3)
        self.assertNotIn("Assistenza terminata", c.text())
        c.send("q\n")
        self.assertEqual(c.wait(), 0, c.errors())
        self.assertIn(CLEAN_STOP, c.text())
        self.assert_clean()

    def test_breadcrumb_of_a_crash_is_recovered_at_start(self):
        # A crash after the backup and the configuration: session.json names the relay.
        run = os.path.join(self.home.state, "run-00000000000000aa")
        backup = os.path.join(run, "backup", "0")
        config = os.path.join(self.home.roaming, "RustDesk", "config")
        shutil.copytree(config, backup)
        with open(os.path.join(config, "RustDesk2.toml"), "w") as f:
            f.write("rendezvous_server = '%s'\n" % RELAY)
        stray = os.path.join(self.home.state, "run-00000000000000bb")
        os.makedirs(stray)
        p = (lambda x: win_path(x)) if OPTS.wine else (lambda x: x)
        crumb = {"run_dir": p(run), "relay": RELAY,
                 "guards": [{"dir": p(config), "backup": p(backup), "existed": True}],
                 "created": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())}
        with open(os.path.join(self.home.state, "session.json"), "w") as f:
            json.dump(crumb, f)
        c = self.start()
        c.wait_for("Nome e cognome: ")
        self.assertEqual(self.home.leftovers(), [], "recovered before the form appeared")
        c.proc.stdin.close()
        self.assertEqual(c.wait(), 0)
        self.assertIn("Nessun dato inserito: richiesta non inviata.", c.text())
        self.assert_clean()

    def test_failing_recovery_is_reported_and_the_client_runs(self):
        # A breadcrumb whose guard cannot be restored: its backup is missing.
        run = os.path.join(self.home.state, "run-00000000000000cc")
        os.makedirs(run)
        config = os.path.join(self.home.roaming, "RustDesk", "config")
        original = open(os.path.join(config, "RustDesk2.toml"), "rb").read()
        with open(os.path.join(config, "RustDesk2.toml"), "w") as f:
            f.write("rendezvous_server = '%s'\n" % RELAY)
        p = (lambda x: win_path(x)) if OPTS.wine else (lambda x: x)
        crumb = {"run_dir": p(run), "relay": RELAY,
                 "guards": [{"dir": p(config), "backup": p(os.path.join(run, "backup", "0")), "existed": True}]}
        with open(os.path.join(self.home.state, "session.json"), "w") as f:
            json.dump(crumb, f)
        c = self.start()
        c.wait_for("Nome e cognome: ")
        c.proc.stdin.close()
        self.assertEqual(c.wait(), 0)
        self.assertIn("quillo-tervan: pulizia residui: ripristino di ", c.errors())
        self.assertIn("session.json", self.home.leftovers(), "kept for the next attempt")
        # The user puts their own configuration back: the folder no longer holds ours,
        # and the watchdog, still trying after a pause, finishes without a new start.
        self.assertTrue(own_watchdogs(self.home), "the watchdog gave up at once")
        with open(os.path.join(config, "RustDesk2.toml"), "wb") as f:
            f.write(original)
        wait_until(lambda: not own_watchdogs(self.home) and not self.home.leftovers(), 60,
                   lambda: "the watchdog's next try: left %s" % self.home.leftovers())

    def test_text_mode_and_watchdog_map_no_window_library(self):
        if OPTS.wine:
            # Delay-loaded, so loaded only by what calls them. The text mode hears log-off
            # through a hidden window (user32, gdi32), but nothing of its start (the
            # removal of old window profiles among it) loads what only the web view needs;
            # the watchdog has no window at all.
            client_window = re.compile(r"/(ole32|shell32)\.dll$", re.I)
            watchdog_window = re.compile(r"/(user32|gdi32|ole32|shell32)\.dll$", re.I)
            alive = "kernelbase.dll"
        else:
            client_window = watchdog_window = re.compile(r"lib(gtk|gdk|webkit|javascriptcore|soup)", re.I)
            alive = "libcurl"
            # Nothing that runs without a window (-version, -probe, -cli, the watchdog)
            # even names the window's libraries, directly or through another library.
            for program in ("quillo-tervan", "quillo-tervan-dev"):
                ldd = subprocess.run(["ldd", os.path.join(OPTS.bin, program)], capture_output=True, text=True).stdout
                self.assertTrue(ldd.strip(), "ldd printed nothing")
                self.assertEqual([l.strip() for l in ldd.splitlines() if client_window.search(l)], [], program)
        c = self.start()

        def none_mapped(when, pids, window):
            self.assertTrue(pids, when)
            for pid in pids:
                maps = open("/proc/%d/maps" % pid).read()
                self.assertIn(alive, maps, "the maps of %d were read while it ran" % pid)
                self.assertEqual(sorted({l.split()[-1] for l in maps.splitlines() if window.search(l)}), [],
                                 "pid %d maps a window library %s" % (pid, when))

        # By the first prompt the client's whole start has run (the removal of old window
        # profiles among it). A session adds nothing of the window either, but under Wine
        # its WinHTTP loads ole32 itself (for proxy scripts): there the client is read at
        # the prompt only. The watchdog is read while it waits.
        c.wait_for("Nome e cognome: ")
        none_mapped("at the first prompt", c.client_pids(), client_window)
        self.go_live(c)
        if not OPTS.wine:
            none_mapped("while live", c.client_pids(), client_window)
        none_mapped("while it waits", wait_until(lambda: own_watchdogs(self.home), 30, "this client's watchdog"),
                    watchdog_window)
        c.send("q\n")
        self.assertEqual(c.wait(), 0, c.errors())
        self.assert_clean()

    def test_release_program_ignores_the_development_variables(self):
        c = self.start(program="quillo-tervan")
        c.wait_for("Nome e cognome: ")
        c.send(FORM)
        c.wait_for("Errore: ", timeout=120)
        self.assertEqual(c.wait(), 0)
        self.assertEqual(self.console.requests(), [], "the development Console was never asked")


def main():
    global OPTS
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--devconsole", required=True)
    ap.add_argument("--fakerustdesk", required=True)
    ap.add_argument("--wine", action="store_true")
    ap.add_argument("tests", nargs="*")
    OPTS, rest = ap.parse_known_args()
    OPTS.wine_run = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "wine-run.sh")
    names = ["ClientTest." + t for t in OPTS.tests] if OPTS.tests else None
    suite = (unittest.defaultTestLoader.loadTestsFromNames(names, sys.modules[__name__]) if names
             else unittest.defaultTestLoader.loadTestsFromTestCase(ClientTest))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    ends_whole()
    main()
