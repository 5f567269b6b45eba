#!/usr/bin/env bash
# Runs a test program (and its runner, such as Wine) beside a real proxy that requires
# sign-in: tinyproxy on a free loopback port, Basic sign-in as "mario" with the
# password "p.ss" (tinyproxy takes only letters, digits and "-._" there; a URL may
# still percent-encode any of them, as "p%2Ess"). Tells the program where it is (TERVAN_AUTH_PROXY), where its log is
# (TERVAN_AUTH_PROXY_LOG) and a name of this machine that resolves to loopback
# (TERVAN_LOOPBACK_NAME). Ends the proxy it started, by its process id.
#   auth_proxy.sh [wine-run.sh] PROGRAM ARGS...
set -euo pipefail
dir=$(mktemp -d /tmp/tervan-auth-proxy-XXXXXX)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT
name=$(hostname)
if ! getent ahostsv4 "$name" | awk '{print $1}' | grep -q '^127\.'; then
  echo "auth_proxy.sh: this machine's name $name does not resolve to loopback" >&2
  exit 1
fi
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$dir/tinyproxy.conf" <<CONF
Port $port
Listen 127.0.0.1
Timeout 30
LogLevel Connect
MaxClients 20
BasicAuth mario p.ss
CONF
tinyproxy -d -c "$dir/tinyproxy.conf" >"$dir/log" 2>&1 &
pid=$!
for _ in $(seq 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  sleep 0.1
done
if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "auth_proxy.sh: tinyproxy did not start within 10 s" >&2
  cat "$dir/log" >&2
  exit 1
fi
log=$dir/log
# A Windows program under Wine reads the log by its drive Z: path.
case "${1##*/}" in wine*) log="Z:${log//\//\\}" ;; esac
TERVAN_AUTH_PROXY=127.0.0.1:$port TERVAN_AUTH_PROXY_LOG=$log TERVAN_LOOPBACK_NAME=$name "$@"
