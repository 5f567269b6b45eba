#!/usr/bin/env bash
# The process entry of the real program: version, probe, flag errors and exit codes.
# Usage: entry.sh <program> [wine]   (with "wine", the Windows exe runs under Wine)
set -u
prog=$1
runner=()
if [ "${2:-}" = wine ]; then
  runner=("$(dirname "$0")/../../scripts/wine-run.sh")
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0
check() {  # name, want exit code, want stdout, want stderr (first line, a glob), args...
  local name=$1 code=$2 out=$3 err=$4; shift 4
  local got_out got_err rc
  got_out=$(LocalAppData="$tmp/local" "${runner[@]}" "$prog" "$@" 2>"$tmp/err" </dev/null)
  rc=$?
  got_err=$(head -1 "$tmp/err")
  if [ "$rc" != "$code" ] || [ "$got_out" != "$out" ] || [[ "$got_err" != $err ]]; then
    echo "FAIL $name: exit $rc (want $code), stdout [$got_out] (want [$out]), stderr [$got_err] (want [$err])"
    fails=$((fails + 1))
  else
    echo "ok   $name"
  fi
}
check "version" 0 "v0.1.1" "" -version
check "version wins over cli" 0 "v0.1.1" "" -cli -version
check "version with two dashes" 0 "v0.1.1" "" --version=true
check "probe" 0 "" "" -probe
check "undefined flag" 2 "" "flag provided but not defined: -x" -x
check "bad boolean" 2 "" 'invalid boolean value "maybe" for -cli: parse error' -cli=maybe
check "help" 0 "" "Usage of *quillo-tervan*:" -h
# The probe touches nothing: no state directory, no lock file.
if [ -e "$tmp/local" ]; then echo "FAIL probe created $tmp/local"; fails=$((fails + 1)); fi
if [ "${2:-}" = wine ] && [ -n "${WINEPREFIX:-}" ]; then
  if compgen -G "$WINEPREFIX/drive_c/users/*/AppData/Local/it.quillo.tervan/lock" >/dev/null; then
    echo "note: a state directory exists in the Wine prefix from another test; probe checked by exit code only"
  fi
fi
echo "$((7 - fails)) passed, $fails failed"
[ $fails -eq 0 ]
