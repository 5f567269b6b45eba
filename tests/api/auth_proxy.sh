#!/usr/bin/env bash
# Runs a test program (and its runner, such as Wine) beside a real proxy that requires
# sign-in: squid on a free loopback port, Basic sign-in as "mario" with the password
# "p@ss" (so that a URL must percent-encode it, as "p%40ss"). Tells the program where
# it is (TERVAN_AUTH_PROXY), where its access log is (TERVAN_AUTH_PROXY_LOG) and a name
# of this machine that resolves to loopback (TERVAN_LOOPBACK_NAME). Ends the proxy it
# started, by its process id.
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
printf 'mario:%s\n' "$(openssl passwd -apr1 'p@ss')" >"$dir/passwd"
cat >"$dir/squid.conf" <<CONF
http_port 127.0.0.1:$port
pid_filename $dir/squid.pid
cache_log $dir/cache.log
access_log stdio:$dir/access.log
coredump_dir $dir
netdb_filename none
cache deny all
shutdown_lifetime 0 seconds
auth_param basic program /usr/lib/squid/basic_ncsa_auth $dir/passwd
auth_param basic children 1 startup=1 idle=1
auth_param basic realm tervan
acl signedin proxy_auth REQUIRED
http_access allow signedin
http_access deny all
CONF
chmod 755 "$dir"
chmod 644 "$dir"/*
# Started by root, squid runs as its own user, which must be able to write its logs.
if [ "$(id -u)" = 0 ]; then chown proxy "$dir"; fi
squid -N -f "$dir/squid.conf" >"$dir/out" 2>&1 &
pid=$!
for _ in $(seq 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  sleep 0.1
done
if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "auth_proxy.sh: squid did not start within 10 s" >&2
  cat "$dir/out" "$dir/cache.log" >&2 || true
  exit 1
fi
log=$dir/access.log
# A Windows program under Wine reads the log by its drive Z: path.
case "${1##*/}" in wine*) log="Z:${log//\//\\}" ;; esac
TERVAN_AUTH_PROXY=127.0.0.1:$port TERVAN_AUTH_PROXY_LOG=$log TERVAN_LOOPBACK_NAME=$name "$@"
