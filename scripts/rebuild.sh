#!/usr/bin/env bash
# Builds a release again from its BUILDINFO and compares the bytes: on Debian 12, it
# clones the repository into a new temporary folder and checks that the recorded commit
# is on its main line, installs the Debian packages at the versions BUILDINFO records
# (or says which differ and stops), builds the commit there with that commit's
# scripts/release.sh and compares the exe with the recorded digest. Prints "identical"
# or where the two first differ.
#
#   scripts/rebuild.sh [options] BUILDINFO
#
#   --exe FILE          also check a published exe against the rebuilt one (a signed exe
#                       is compared without its Authenticode signature)
#   --repo DIR|URL      the repository to clone the commit from (default: this one)
#   --branch NAME       the repository's main line: the commit must be in the history
#                       of this branch of it, merged branches included (default: main)
#   --no-install        never install packages: a version that differs stops the rebuild
#   --allow-downgrades  let apt-get install older versions than those installed
#   --anyway            build with the installed versions even where they differ
#   --keep              keep the temporary folder (kept anyway when the exes differ)
#
# BUILDINFO is not trusted: it may name only the packages of scripts/release-packages.txt
# (scripts/buildinfo.sh records no other), at well-formed Debian versions, and a commit
# of the main line. Run as root, the script itself only clones and installs those
# packages; the commit's scripts run as the account nobody, in a folder of nobody's.
#
# Exit status: 0 identical, 1 different or the build failed, 2 bad use or BUILDINFO,
# 3 the installed packages differ from the recorded ones and were not installed.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
caller=$PWD
abs() { case $1 in /*) echo "$1" ;; *) echo "$caller/$1" ;; esac; }
die() { echo "rebuild: $2" >&2; exit "$1"; }

info="" published="" repo=$here branch=main install=yes downgrades=() anyway=no keep=no
while [ $# -gt 0 ]; do
  case $1 in
    --exe) published=$(abs "${2:?--exe needs a file}"); shift 2 ;;
    --repo) repo=${2:?--repo needs a repository}; [ -d "$repo" ] && repo=$(abs "$repo"); shift 2 ;;
    --branch) branch=${2:?--branch needs a branch}; shift 2 ;;
    --no-install) install=no; shift ;;
    --allow-downgrades) downgrades=(--allow-downgrades); shift ;;
    --anyway) anyway=yes; shift ;;
    --keep) keep=yes; shift ;;
    -*) die 2 "unknown option $1" ;;
    *) [ -z "$info" ] || die 2 "one BUILDINFO only"; info=$(abs "$1"); shift ;;
  esac
done
[ -n "$info" ] || die 2 "usage: rebuild.sh [options] BUILDINFO"
[ -r "$info" ] || die 2 "cannot read $info"
[ -z "$published" ] || [ -r "$published" ] || die 2 "cannot read $published"
if [[ $branch == -* ]] || ! git check-ref-format --branch "$branch" >/dev/null 2>&1; then
  die 2 "bad branch name: $branch"
fi

# The fields, each checked: nothing of BUILDINFO is ever run as a command.
field() { sed -n "s/^$1 //p" "$info" | head -1; }
commit=$(field commit) want=$(field built-sha256) want_size=$(field built-size)
source_state=$(field source) exe_name=$(field exe)
[[ $commit =~ ^[0-9a-f]{40}$ ]] || die 2 "$info: no commit (a 40-digit hex commit id)"
[[ $want =~ ^[0-9a-f]{64}$ ]] || die 2 "$info: no built-sha256"
[[ $want_size =~ ^[0-9]+$ ]] || die 2 "$info: no built-size"
[ "$exe_name" = quillo-tervan.exe ] || die 2 "$info: not a BUILDINFO of quillo-tervan.exe"
[ "$source_state" = clean ] ||
  die 2 "$info: the exe was built from ${source_state:-an unknown tree}, not from commit $commit alone; nothing can rebuild it"

# The packages: only those a release is built with, each once, at a Debian version
# ([epoch:]upstream[-revision]; apt-get reads a trailing "-" as "remove").
allowed=" $(bash "$here/scripts/buildinfo.sh" --packages | tr '\n' ' ') "
[ "$allowed" != "  " ] || die 1 "cannot read the release's packages from $here/scripts/release-packages.txt"
pkgs=() seen=" "
while read -r kind name version _; do
  [ "$kind" = deb ] || continue
  [[ $name =~ ^[a-z0-9][a-z0-9+.-]+(:[a-z0-9]+)?$ ]] || die 2 "$info: bad package name: $name"
  [[ $allowed == *" ${name%%:*} "* ]] ||
    die 2 "$info: $name is not a package a release is built with (scripts/release-packages.txt); nothing is installed"
  [[ $version =~ ^([0-9]+:)?[0-9]([A-Za-z0-9.+~-]*[A-Za-z0-9.+~])?$ ]] ||
    die 2 "$info: bad version of $name: $version (a Debian version is [epoch:]upstream[-revision])"
  [[ $seen != *" ${name%%:*} "* ]] || die 2 "$info: $name is recorded twice"
  seen+="${name%%:*} "
  pkgs+=("$name=$version")
done <"$info"
[ ${#pkgs[@]} -gt 0 ] || die 2 "$info: no Debian packages recorded"

# As root, the commit's scripts run as nobody: root only clones, checks and installs.
uid=$(id -u)
builder=""
if [ "$uid" = 0 ]; then
  builder=nobody
  command -v runuser >/dev/null || die 1 "building as $builder needs runuser (util-linux)"
fi

# A clean clone, made before anything is installed: a commit off the main line stops
# here. Its objects are copied, never linked, since the folder is then given to nobody.
tmp=$(mktemp -d -t quillo-rebuild.XXXXXX)
finish() { if [ "$keep" = yes ]; then echo "rebuild: kept $tmp"; else rm -rf "$tmp"; fi; }
trap finish EXIT
if ! git clone -q --no-checkout --no-hardlinks "$repo" "$tmp/src" 2>"$tmp/clone.log"; then
  cat "$tmp/clone.log" >&2; die 1 "cannot clone $repo"
fi
git -C "$tmp/src" cat-file -e "$commit^{commit}" 2>/dev/null ||
  die 1 "commit $commit is not in $repo (fetch it there first, or name another with --repo)"
line=refs/remotes/origin/$branch
git -C "$tmp/src" rev-parse -q --verify "$line^{commit}" >/dev/null ||
  die 2 "$repo has no branch $branch (name its main line with --branch)"
git -C "$tmp/src" merge-base --is-ancestor "$commit" "$line"
case $? in
  0) ;;
  1) die 2 "$info: commit $commit is not on $branch of $repo; only a commit of the main line is rebuilt" ;;
  *) die 1 "cannot tell whether commit $commit is on $branch of $repo" ;;
esac
git -C "$tmp/src" -c advice.detachedHead=false checkout -q "$commit" 2>/dev/null ||
  die 1 "cannot check out commit $commit"
[ -f "$tmp/src/scripts/release.sh" ] || die 1 "commit $commit has no scripts/release.sh"

# The recorded Debian packages against the installed ones.
. /etc/os-release 2>/dev/null || true
recorded_system=$(field system)
case "${PRETTY_NAME:-}" in
  "Debian GNU/Linux 12"*) ;;
  *) echo "rebuild: this is ${PRETTY_NAME:-not Debian}; the release was built on $recorded_system" ;;
esac
# Fills wanted with each recorded "name=version" that is not installed as recorded,
# and diffs with a line on each.
compare() {
  local p name version have
  wanted=() diffs=()
  for p in "${pkgs[@]}"; do
    name=${p%%=*} version=${p#*=}
    have=$(dpkg-query -W -f='${db:Status-Abbrev} ${Version}' "$name" 2>/dev/null)
    case $have in
      "ii  $version") continue ;;
      ii*) diffs+=("$name recorded $version, installed ${have#ii  }") ;;
      *) diffs+=("$name recorded $version, not installed") ;;
    esac
    wanted+=("$p")
  done
}
compare
if [ ${#wanted[@]} -gt 0 ]; then
  echo "rebuild: these packages differ from the recorded ones:"
  printf '  %s\n' "${diffs[@]}"
  if [ "$anyway" = yes ]; then
    echo "rebuild: building with the installed versions all the same (--anyway)"
  elif [ "$install" = no ]; then
    die 3 "not installing them (--no-install); to install: apt-get install ${wanted[*]}"
  elif [ "$uid" != 0 ] || ! command -v apt-get >/dev/null; then
    die 3 "installing them needs root and apt-get: apt-get install ${wanted[*]}"
  else
    echo "rebuild: installing the recorded versions"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq </dev/null
    # --no-remove: a recorded version that conflicts with what is installed stops here.
    if ! apt-get install -y -qq --no-install-recommends --no-remove "${downgrades[@]}" "${wanted[@]}" </dev/null; then
      echo "rebuild: apt-get could not install them; what Debian offers:" >&2
      for w in "${wanted[@]}"; do
        echo "  ${w%%=*} (recorded ${w#*=}): $(apt-cache madison "${w%%=*}" 2>/dev/null |
          awk -F'|' '{gsub(/ /, "", $2); printf "%s%s", (n++ ? ", " : ""), $2}')" >&2
      done
      die 3 "the recorded toolchain cannot be installed here"
    fi
    compare
    if [ ${#wanted[@]} -gt 0 ]; then
      printf '  %s\n' "${diffs[@]}" >&2
      die 3 "still differing after the install"
    fi
  fi
fi

# The commit built as the release was, by nobody when run as root, with a home and a
# temporary folder of the build's own.
as_builder=()
if [ -n "$builder" ]; then
  mkdir -p "$tmp/home" "$tmp/tmp"
  chown -R "$builder:" "$tmp" || die 1 "cannot give $tmp to $builder"
  as_builder=(runuser -u "$builder" -- env HOME="$tmp/home" TMPDIR="$tmp/tmp")
fi
echo "rebuild: building commit $commit in $tmp/src${builder:+ as $builder}"
started=$SECONDS
if ! (cd "$tmp/src" && "${as_builder[@]}" env -u TERVAN_SIGN_P12 -u TERVAN_SIGN_PASSWORD_FILE \
      -u TERVAN_SIGN_TIMESTAMP_URL bash scripts/release.sh --out "$tmp/out") >"$tmp/build.log" 2>&1 </dev/null; then
  tail -n 30 "$tmp/build.log" >&2
  keep=yes
  die 1 "the build failed (log: $tmp/build.log)"
fi
echo "rebuild: built in $((SECONDS - started)) s"
got=$tmp/out/quillo-tervan.exe
[ -f "$got" ] && [ ! -L "$got" ] || die 1 "the build made no $got"

# Where two PE files first differ: the byte and the section that holds it. The PE
# checksum (4 bytes of the headers) differs whenever anything does; it is passed over.
first_difference() {
  local a=$1 b=$2 pe sum at also=""
  pe=$(od -An -tu4 -j 60 -N 4 "$a" | tr -d ' ')
  sum=$((${pe:-0} + 88))
  [ "$(od -An -tx1 -j "$sum" -N 4 "$a")" = "$(od -An -tx1 -j "$sum" -N 4 "$b")" ] ||
    also=" (and the PE checksum)"
  at=$(cmp -l "$a" "$b" 2>/dev/null | awk -v s="$sum" '$1 - 1 < s || $1 - 1 >= s + 4 { print $1 - 1; exit }')
  if [ -z "$at" ]; then
    echo "no byte of the shorter differs$also: $(stat -c %s "$a") and $(stat -c %s "$b") bytes"
    return
  fi
  local where="" first="" idx name size vma lma off _
  while read -r idx name size vma lma off _; do
    [[ $idx =~ ^[0-9]+$ && $off =~ ^[0-9a-f]+$ ]] || continue
    size=$((16#$size)) off=$((16#$off))
    [ "$off" -gt 0 ] || continue
    if [ -z "$first" ] || [ "$off" -lt "$first" ]; then first=$off; fi
    if [ "$at" -ge "$off" ] && [ "$at" -lt $((off + size)) ]; then
      where="section $name, $((at - off)) bytes into it"; break
    fi
  done < <(x86_64-w64-mingw32-objdump -h "$a" 2>/dev/null)
  if [ -z "$where" ]; then
    if [ -n "$first" ] && [ "$at" -lt "$first" ]; then where="the headers"; else where="no section"; fi
  fi
  printf 'byte %d (0x%x), in %s%s\n' "$at" "$at" "$where" "$also"
}

# How many bytes differ in each section of two PE files of one size.
differing_bytes() {
  [ "$(stat -c %s "$1")" = "$(stat -c %s "$2")" ] || return 0
  { x86_64-w64-mingw32-objdump -h "$1" 2>/dev/null | awk '$1 ~ /^[0-9]+$/ && NF >= 7 { print "S", $2, $3, $6 }'
    cmp -l "$1" "$2" 2>/dev/null | awk '{ print "B", $1 - 1 }'
  } | awk '
    function hex(h,   i, v) { v = 0; h = tolower(h)
      for (i = 1; i <= length(h); i++) v = v * 16 + index("0123456789abcdef", substr(h, i, 1)) - 1
      return v }
    $1 == "S" { n++; name[n] = $2; size[n] = hex($3); off[n] = hex($4); next }
    { where = "headers"
      for (i = 1; i <= n; i++) if (size[i] > 0 && off[i] > 0 && $2 >= off[i] && $2 < off[i] + size[i]) { where = name[i]; break }
      if (!(where in count)) order[++m] = where
      count[where]++ }
    END { for (i = 1; i <= m; i++) printf "%s%s %d", (i > 1 ? ", " : ""), order[i], count[order[i]]; if (m) print "" }'
}

status=0
have=$(sha256sum "$got" | cut -d' ' -f1)
if [ "$have" = "$want" ]; then
  echo "rebuild: identical: $(stat -c %s "$got") bytes, sha256 $have (commit $commit)"
else
  status=1 keep=yes
  echo "rebuild: DIFFERENT: rebuilt $(stat -c %s "$got") bytes, sha256 $have; recorded $want_size bytes, sha256 $want"
  # The recorded exe itself, when it is at hand beside BUILDINFO, shows where.
  beside=$(dirname "$info")/quillo-tervan.exe
  if [ -f "$beside" ] && [ "$(sha256sum "$beside" | cut -d' ' -f1)" = "$want" ]; then
    echo "rebuild: first difference: $(first_difference "$beside" "$got")"
    counts=$(differing_bytes "$beside" "$got")
    [ -z "$counts" ] || echo "rebuild: differing bytes by section: $counts"
    echo "rebuild: both exes side by side: diffoscope $beside $got"
  fi
  # What differs between the two builds' toolchains, line by line.
  if [ -f "$tmp/out/BUILDINFO" ]; then
    changed=$(diff <(grep -E '^(deb|webview2|tool|system) ' "$info") \
                   <(grep -E '^(deb|webview2|tool|system) ' "$tmp/out/BUILDINFO") | grep '^[<>]')
    if [ -n "$changed" ]; then
      echo "rebuild: the toolchains differ (< recorded, > this rebuild):"
      echo "$changed" | sed 's/^/  /'
    else
      echo "rebuild: the toolchains are the same, package by package"
    fi
  fi
fi

# A published exe: the one BUILDINFO describes, and the rebuilt one once unsigned.
if [ -n "$published" ]; then
  plain=$published
  if osslsigncode extract-signature -in "$published" -out "$tmp/signature" >/dev/null 2>&1; then
    plain=$tmp/unsigned.exe
    osslsigncode remove-signature -in "$published" -out "$plain" >/dev/null 2>&1 ||
      die 1 "cannot remove the signature of $published"
    echo "rebuild: $published is signed; comparing it without its signature"
  fi
  if cmp -s "$plain" "$got"; then
    echo "rebuild: the published exe is identical to the rebuilt one"
  else
    status=1 keep=yes
    echo "rebuild: the published exe DIFFERS from the rebuilt one: first difference: $(first_difference "$plain" "$got")"
  fi
fi
exit $status
