#!/usr/bin/env bash
# scripts/rebuild.sh on BUILDINFO files it must refuse before building anything (each
# gets its exit status and a line that says what is wrong, and nothing in the file is
# ever run), and its install path on a stand-in machine: apt-get, dpkg-query and id
# are small scripts first on the PATH, so apt-get's arguments are seen and the real one
# never runs. The repository is a small one made here, with a main line and a side
# branch; its release script only writes who built it where. (The real rebuild runs
# in the test run's release stage.)
# Usage: rebuild_input.sh
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0 passed=0 skipped=0

repo=$tmp/repo
g() { git -C "$repo" -c user.name=test -c user.email=test@example.invalid "$@"; }
mkdir -p "$repo/scripts"
cat >"$repo/scripts/release.sh" <<'EOF'
#!/usr/bin/env bash
# Stands in for the release build: the "exe" says who built it, in whose folder, with
# whose home.
set -eu
[ "$1" = --out ] && mkdir -p "$2"
printf 'built by %s in a folder of %s, home %s\n' "$(id -un)" "$(stat -c %U .)" "$(stat -c %U "$HOME")" \
  >"$2/quillo-tervan.exe"
EOF
git init -q -b main "$repo" && g add -A && g commit -q -m release || exit 1
commit=$(g rev-parse HEAD)
g checkout -q -b side && g commit -q --allow-empty -m side && g checkout -q main || exit 1
side_commit=$(g rev-parse side)
# As root the rebuild builds as nobody, in a folder of nobody's: then alone is it
# identical.
exe="built by nobody in a folder of nobody, home nobody"
exe_sha256=$(printf '%s\n' "$exe" | sha256sum | cut -d' ' -f1)

header() {
  cat <<EOF
exe quillo-tervan.exe
built-size $((${#exe} + 1))
built-sha256 $exe_sha256
commit $commit
source clean
EOF
}

fail() { echo "FAIL $1: $2"; fails=$((fails + 1)); }
# Runs rebuild.sh on the file $2 edited by sed ($3; "-" leaves it as it is) with the
# options $4 and the PATH $run_path; checks the exit status ($5), that the message
# says $6, that apt-get got the calls $7 (argument lists joined by ";", "-" for none),
# and that nothing of the file ran.
check() {
  local name=$1 good=$2 edit=$3 opts=$4 want_rc=$5 want_text=$6 want_apt=$7 out rc calls
  if [ "$edit" = - ]; then
    cp "$good" "$tmp/info"
  elif ! sed "$edit" "$good" >"$tmp/info" || cmp -s "$good" "$tmp/info"; then
    fail "$name" "the edit [$edit] did not apply"; return
  fi
  rm -f "$tmp/apt.log"
  # The options are words.
  # shellcheck disable=SC2086
  out=$(PATH=$run_path bash "$root/scripts/rebuild.sh" --repo "$repo" $opts "$tmp/info" 2>&1 </dev/null)
  rc=$?
  calls=$(cat "$tmp/apt.log" 2>/dev/null || echo -)
  if [ -e "$tmp/ran" ]; then
    rm -f "$tmp/ran"; fail "$name" "it ran a command of BUILDINFO; said: $out"
  elif [ "$rc" -ne "$want_rc" ] || ! grep -qF -- "$want_text" <<<"$out"; then
    fail "$name" "exit $rc (want $want_rc and \"$want_text\"), said: $out"
  elif [ "$calls" != "$(tr ';' '\n' <<<"$want_apt")" ]; then
    fail "$name" "apt-get was called with [$(paste -sd ';' <<<"$calls")], want [$want_apt]"
  else
    echo "ok   $name"; passed=$((passed + 1))
  fi
}

# Stand-ins for the machine: apt-get logs its calls, and install rewrites the list
# "installed" that dpkg-query answers from; id -u answers from the file "uid".
standins=$tmp/bin
mkdir -p "$standins"
real_id=$(command -v id)
standin() { { echo '#!/bin/sh'; echo "state=$tmp real_id=$real_id"; cat; } >"$standins/$1" && chmod +x "$standins/$1"; }
standin apt-get <<'EOF'
echo "$*" >>"$state/apt.log"
[ "$1" = install ] || exit 0
[ ! -e "$state/apt-fails" ] || { echo "E: Version not found" >&2; exit 100; }
[ ! -e "$state/apt-noop" ] || exit 0
for a; do
  case $a in
    *=*) awk -v n="${a%%=*}" '$1 != n' "$state/installed" >"$state/installed.new"
         echo "${a%%=*} ${a#*=}" >>"$state/installed.new"
         mv "$state/installed.new" "$state/installed" ;;
  esac
done
EOF
standin dpkg-query <<'EOF'
for name; do :; done
version=$(awk -v n="$name" '$1 == n { print $2 }' "$state/installed")
[ -n "$version" ] || { echo "dpkg-query: no packages found matching $name" >&2; exit 1; }
printf 'ii  %s' "$version"
EOF
standin apt-cache <<'EOF'
echo " ${2:-?} | 3.25.1-1 | https://mirror.example bookworm/main amd64 Packages"
EOF
standin id <<'EOF'
[ "$*" = -u ] && exec cat "$state/uid"
exec "$real_id" "$@"
EOF

# Refusals, on this machine's own packages (the real dpkg-query and id), with apt-get
# a stand-in all the same.
mkdir -p "$tmp/apt-only" && ln -s "$standins/apt-get" "$tmp/apt-only/apt-get"
cmake_version=$(dpkg-query -W -f='${Version}' cmake)
{ header; echo "deb cmake $cmake_version cmake"; } >"$tmp/good"
run_path=$tmp/apt-only:$PATH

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
  "a package no release is built with|\$a deb quillo-no-such-package 1.0 x|2|quillo-no-such-package is not a package a release is built with"
  "a package recorded twice|\$a deb cmake 0.0.1-1 x|2|cmake is recorded twice"
  "a commit the repository lacks|s/^commit .*/commit $(printf 'f%.0s' $(seq 40))/|1|is not in"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name edit want_rc want_text <<<"$c"
  check "$name" "$tmp/good" "$edit" --no-install "$want_rc" "$want_text" -
done

# The install path, on the stand-ins alone.
run_path=$standins:$PATH
{ header; cat <<'EOF'; } >"$tmp/good-install"
deb cmake 3.25.1-1 cmake
deb ninja-build 1.11.1-2~deb12u1 ninja
deb g++-mingw-w64-x86-64-posix 12.2.0-14+deb12u1+25.2+b1 cc1plus
deb libgmp10:amd64 2:6.2.1+dfsg1-1.1 libgmp.so.10.4.1
deb zlib1g:amd64 1:1.2.13.dfsg-1 libz.so.1.2.13
EOF
installed="cmake 3.24.0-1
ninja-build 1.11.1-2~deb12u1
g++-mingw-w64-x86-64-posix 12.2.0-14+deb12u1+25.2+b1
libgmp10:amd64 2:6.2.1+dfsg1-1.1"
missing="cmake=3.25.1-1 zlib1g:amd64=1:1.2.13.dfsg-1"
install="update -qq;install -y -qq --no-install-recommends --no-remove $missing"
bad_version="bad version of cmake"

# name | edit of the good file (sed) | options | the machine | exit status |
# what the message says | apt-get's calls, one argument list each ("-": never run)
cases=(
  "installs what differs and builds as nobody|-||uid=0|0|identical|$install"
  "passes --allow-downgrades on|-|--allow-downgrades|uid=0|0|identical|update -qq;install -y -qq --no-install-recommends --no-remove --allow-downgrades $missing"
  "installs nothing when nothing differs|/^deb cmake /d;/^deb zlib1g/d||uid=0|0|identical|-"
  "builds with what is installed|-|--anyway|uid=0|0|identical|-"
  "takes another main line when told|s/^commit .*/commit $side_commit/|--branch side|uid=0|0|identical|$install"
  "says what differs|-|--no-install|uid=0|3|zlib1g:amd64 recorded 1:1.2.13.dfsg-1, not installed|-"
  "names the versions to install|-|--no-install|uid=0|3|to install: apt-get install $missing|-"
  "needs root to install|-||uid=1000|3|needs root and apt-get: apt-get install $missing|-"
  "says what Debian offers when apt-get fails|-||uid=0 apt=fails|3|cmake (recorded 3.25.1-1): 3.25.1-1|$install"
  "stops when apt-get installed nothing|-||uid=0 apt=noop|3|still differing after the install|$install"
  "refuses a package no release is built with|\$a deb bash 5.2.15-2 bash||uid=0|2|bash is not a package a release is built with|-"
  "refuses a name that apt-get reads as a removal|s/^deb cmake /deb cmake- /||uid=0|2|cmake- is not a package a release is built with|-"
  "refuses a commit off the main line|s/^commit .*/commit $side_commit/||uid=0|2|is not on main of $repo|-"
  "refuses a branch the repository lacks|-|--branch next|uid=0|2|has no branch next|-"
  "refuses a bad branch name|-|--branch a..b|uid=0|2|bad branch name|-"
  "refuses the commas of a message|s/^deb cmake .*/deb cmake 3.25.1-1, cmake/||uid=0|2|$bad_version|-"
  "refuses a version ending in a minus|s/^deb cmake .*/deb cmake 3.25.1- cmake/||uid=0|2|$bad_version|-"
  "refuses a version starting with a minus|s/^deb cmake .*/deb cmake -3.25.1 cmake/||uid=0|2|$bad_version|-"
  "refuses a version starting with a letter|s/^deb cmake .*/deb cmake v3.25.1 cmake/||uid=0|2|$bad_version|-"
  "refuses an epoch alone|s/^deb cmake .*/deb cmake 1: cmake/||uid=0|2|$bad_version|-"
  "refuses a colon in the revision|s/^deb cmake .*/deb cmake 3.25.1-1:2 cmake/||uid=0|2|$bad_version|-"
  "refuses a release instead of a version|s#^deb cmake .*#deb cmake 3.25.1-1/bookworm cmake#||uid=0|2|$bad_version|-"
  "refuses shell characters in a version|s/^deb cmake .*/deb cmake 3.25.1;ls* cmake/||uid=0|2|$bad_version|-"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name edit opts machine want_rc want_text want_apt <<<"$c"
  # A build drops to nobody, which only the real root can.
  if [ "$want_rc" -eq 0 ] && [ "$("$real_id" -u)" -ne 0 ]; then
    echo "skip $name (the build runs as nobody: needs root)"; skipped=$((skipped + 1)); continue
  fi
  printf '%s\n' "$installed" >"$tmp/installed"
  rm -f "$tmp/apt-fails" "$tmp/apt-noop"
  echo 0 >"$tmp/uid"
  for m in $machine; do
    case $m in
      uid=*) echo "${m#uid=}" >"$tmp/uid" ;;
      apt=*) touch "$tmp/apt-${m#apt=}" ;;
    esac
  done
  check "$name" "$tmp/good-install" "$edit" "$opts" "$want_rc" "$want_text" "$want_apt"
done

# A file that is not there, and no file at all.
for args in "$tmp/missing" ""; do
  out=$(bash "$root/scripts/rebuild.sh" $args 2>&1 </dev/null)
  rc=$?
  if [ "$rc" -eq 2 ] && grep -qE "cannot read|usage" <<<"$out"; then
    echo "ok   bad use: [${args:-nothing}]"; passed=$((passed + 1))
  else
    fail "bad use [${args:-nothing}]" "exit $rc, said: $out"
  fi
done

echo "$passed passed, $fails failed$([ "$skipped" -eq 0 ] || echo ", $skipped skipped")"
[ "$fails" -eq 0 ]
