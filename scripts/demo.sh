#!/usr/bin/env bash
# The demo: the development client against a local development Console whose
# automatic technician takes each request after a few seconds, and a local release
# host serving the stand-in RustDesk, in a temporary home so that none of your own
# files (RustDesk configuration, application data) are touched.
# Opens the window when a display is available, the text mode otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >/dev/null
cmake --preset native >/dev/null
cmake --build build/native -j"${TERVAN_JOBS:-2}" --target quillo-tervan-dev devconsole fakerustdesk >/dev/null

home=$(mktemp -d -t tervan-demo-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT INT TERM

mkdir -p "$home/roaming" "$home/local" "$home/release"
cp build/native/tools/fakerustdesk/rustdesk.exe "$home/release/rustdesk.exe"
sha=$(sha256sum "$home/release/rustdesk.exe" | cut -d' ' -f1)

# The Console, with a technician who takes each request after 5 seconds.
build/native/tools/devconsole/devconsole --poll-every 2 --auto-after 5 \
  --auto-relay relay.quillo.test --auto-key "chiave-pubblica-del-relay=" \
  --auto-password "Demo-Password-1" --auto-technician "Giulia Ferri" >"$home/console.out" 2>/dev/null &
pids+=($!)
until [ -s "$home/console.out" ]; do sleep 0.1; done
console_url=$(head -1 "$home/console.out")

# The release host: the stand-in RustDesk over http on loopback.
python3 -u -c '
import http.server, functools, sys
h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
h.log_message = lambda *a: None
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), h)
print("http://127.0.0.1:%d" % s.server_address[1], flush=True)
s.serve_forever()' "$home/release" >"$home/release.out" 2>/dev/null &
pids+=($!)
until [ -s "$home/release.out" ]; do sleep 0.1; done
release_url=$(head -1 "$home/release.out")

echo "Console di sviluppo: $console_url (un tecnico prende ogni richiesta dopo 5 secondi)"
echo "Dati temporanei in $home"
mode=(-cli)
if [ -n "${DISPLAY:-}" ] && build/native/bin/quillo-tervan-dev -probe; then mode=(); fi
env APPDATA="$home/roaming" LOCALAPPDATA="$home/local" LocalAppData="$home/local" \
  TERVAN_CONSOLE_URL="$console_url" TERVAN_RUSTDESK_URL="$release_url/rustdesk.exe" \
  TERVAN_RUSTDESK_SHA256="$sha" TERVAN_RUSTDESK_HOSTS=127.0.0.1 \
  FAKERUSTDESK_FORM=published \
  build/native/bin/quillo-tervan-dev "${mode[@]}" || true
