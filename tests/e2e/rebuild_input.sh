#!/usr/bin/env bash
# scripts/rebuild.sh on BUILDINFO files it must refuse before building anything: each
# gets its exit status and a line that says what is wrong, and nothing in the file
# is ever run. (The rebuild itself runs in the test run's release stage.)
# Usage: rebuild_input.sh
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0 passed=0

cmake_version=$(dpkg-query -W -f='${Version}' cmake)
commit=$(git -C "$root" rev-parse HEAD)
cat >"$tmp/good" <<EOF
exe quillo-tervan.exe
built-size 1006592
built-sha256 $(printf '%064d' 0)
commit $commit
source clean
deb cmake $cmake_version cmake
EOF

# name | edit of the good file (sed) | exit status | what the message says
cases=(
  "no commit|/^commit /d|2|no commit"
  "a command for a commit|s#^commit .*#commit \$(touch $tmp/ran)#|2|no commit"
  "a short digest|s/^built-sha256 .*/built-sha256 abc/|2|no built-sha256"
  "another program|s/^exe .*/exe other.exe/|2|not a BUILDINFO of quillo-tervan.exe"
  "uncommitted changes|s/^source .*/source uncommitted changes/|2|built from uncommitted changes"
  "a command for a package|s#^deb cmake .*#deb cmake;touch\\ $tmp/ran 1 x#|2|bad package name"
  "a command for a version|s#^deb cmake .*#deb cmake \$(touch\\ $tmp/ran) x#|2|bad version of cmake"
  "no packages|/^deb /d|2|no Debian packages recorded"
  "another version|s/^deb cmake .*/deb cmake 0.0.1-1 cmake/|3|cmake recorded 0.0.1-1, installed $cmake_version"
  "a package not installed|\$a deb quillo-no-such-package 1.0 x|3|quillo-no-such-package recorded 1.0, not installed"
  "a commit the repository lacks|s/^commit .*/commit $(printf 'f%.0s' $(seq 40))/|1|is not in"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name edit want_rc want_text <<<"$c"
  if ! sed "$edit" "$tmp/good" >"$tmp/info" || cmp -s "$tmp/good" "$tmp/info"; then
    echo "FAIL $name: the edit [$edit] did not apply"; fails=$((fails + 1)); continue
  fi
  out=$(bash "$root/scripts/rebuild.sh" --no-install "$tmp/info" 2>&1 </dev/null)
  rc=$?
  if [ "$rc" -eq "$want_rc" ] && grep -qF -- "$want_text" <<<"$out" && [ ! -e "$tmp/ran" ]; then
    echo "ok   $name"; passed=$((passed + 1))
  else
    echo "FAIL $name: exit $rc (want $want_rc), said: $out"; fails=$((fails + 1))
  fi
  rm -f "$tmp/ran"
done

# A file that is not there, and no file at all.
for args in "$tmp/missing" ""; do
  out=$(bash "$root/scripts/rebuild.sh" $args 2>&1 </dev/null)
  rc=$?
  if [ "$rc" -eq 2 ] && grep -qE "cannot read|usage" <<<"$out"; then
    echo "ok   bad use: [${args:-nothing}]"; passed=$((passed + 1))
  else
    echo "FAIL bad use [${args:-nothing}]: exit $rc, said: $out"; fails=$((fails + 1))
  fi
done

echo "$passed passed, $fails failed"
[ "$fails" -eq 0 ]
