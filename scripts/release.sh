#!/usr/bin/env bash
# Builds the Windows release exe, signs it with Authenticode when a code-signing
# certificate is given, verifies the signature and writes SHA256SUMS beside it, and
# BUILDINFO: the commit, the exe's digests, and the exact version of every package
# that went into it (scripts/rebuild.sh BUILDINFO builds it again and compares).
#
#   scripts/release.sh [--exe PATH] [--out DIR]
#
#   --exe PATH   sign this already built exe instead of building one (no BUILDINFO:
#                how that exe was built is not known here)
#   --out DIR    where the release goes (default build/dist)
#
# Signing settings, from the environment (secrets only ever in files):
#   TERVAN_SIGN_P12             PKCS#12 file with the certificate and its key
#   TERVAN_SIGN_PASSWORD_FILE   file holding the PKCS#12 password (first line)
#   TERVAN_SIGN_TIMESTAMP_URL   optional RFC 3161 time-stamp server
#   TERVAN_SIGN_CA              CA bundle the signature is verified against
#                               (default: the system's)
#   TERVAN_PRODUCT_URL          the product's address in the signature
set -euo pipefail
# Paths given relative to where the script was started from.
caller=$PWD
abs() { case $1 in /*|"") echo "$1" ;; *) echo "$caller/$1" ;; esac; }
cd "$(dirname "$0")/.."

exe="" out=$PWD/build/dist
while [ $# -gt 0 ]; do
  case $1 in
    --exe) exe=$(abs "${2:?--exe needs a path}"); shift 2 ;;
    --out) out=$(abs "${2:?--out needs a folder}"); shift 2 ;;
    *) echo "release: unknown argument $1" >&2; exit 2 ;;
  esac
done
TERVAN_SIGN_P12=$(abs "${TERVAN_SIGN_P12:-}")
TERVAN_SIGN_PASSWORD_FILE=$(abs "${TERVAN_SIGN_PASSWORD_FILE:-}")
TERVAN_SIGN_CA=$(abs "${TERVAN_SIGN_CA:-}")

product="Quillo Tervan"
product_url=${TERVAN_PRODUCT_URL:-https://www.quillo.it}
name=quillo-tervan.exe

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
built=""
if [ -z "$exe" ]; then
  bash scripts/setup.sh release
  # The release preset compiles without ccache: its exe is only ever what this
  # commit and the recorded packages make.
  preset=windows-release
  build="cmake --preset $preset && cmake --build build/$preset --target quillo-tervan"
  cmake --preset "$preset" >/dev/null
  cmake --build "build/$preset" --target quillo-tervan -j"${TERVAN_JOBS:-2}"
  exe=build/$preset/bin/$name
  built=build/$preset
  # The commit; a tree with changes (or new files, which the build's globs take in)
  # is not that commit, and BUILDINFO says so.
  if commit=$(git rev-parse HEAD 2>/dev/null); then
    source=clean
    [ -z "$(git status --porcelain)" ] || source="uncommitted changes"
  else
    commit=unknown source="not a git checkout"
  fi
  bash scripts/buildinfo.sh "$built" >"$work/toolchain"
fi
[ -f "$exe" ] || { echo "release: $exe does not exist" >&2; exit 1; }
cp "$exe" "$work/unsigned.exe"
digest() { sha256sum "$1" | cut -d' ' -f1; }
built_size=$(stat -c %s "$work/unsigned.exe") built_sha256=$(digest "$work/unsigned.exe")

if [ -n "${TERVAN_SIGN_P12:-}" ]; then
  pass=$TERVAN_SIGN_PASSWORD_FILE
  [ -n "$pass" ] || { echo "release: TERVAN_SIGN_PASSWORD_FILE must name the file with the certificate password" >&2; exit 1; }
  [ -r "$TERVAN_SIGN_P12" ] || { echo "release: cannot read $TERVAN_SIGN_P12" >&2; exit 1; }
  [ -r "$pass" ] || { echo "release: cannot read $pass" >&2; exit 1; }
  stamp=()
  [ -n "${TERVAN_SIGN_TIMESTAMP_URL:-}" ] && stamp=(-ts "$TERVAN_SIGN_TIMESTAMP_URL")
  # The password travels in its file (-readpass), never on a command line.
  if ! osslsigncode sign -pkcs12 "$TERVAN_SIGN_P12" -readpass "$pass" -h sha256 \
      -n "$product" -i "$product_url" "${stamp[@]}" \
      -in "$work/unsigned.exe" -out "$work/signed.exe" >"$work/sign.log" 2>&1; then
    cat "$work/sign.log" >&2
    echo "release: signing failed" >&2
    exit 1
  fi
  ca=()
  [ -n "${TERVAN_SIGN_CA:-}" ] && ca=(-CAfile "$TERVAN_SIGN_CA")
  if ! osslsigncode verify "${ca[@]}" -in "$work/signed.exe" >"$work/verify.log" 2>&1; then
    cat "$work/verify.log" >&2
    echo "release: the signature does not verify" >&2
    exit 1
  fi
  mv "$work/signed.exe" "$work/$name"
  status="signed and verified"
else
  mv "$work/unsigned.exe" "$work/$name"
  status="NOT signed (TERVAN_SIGN_P12 is not set)"
fi

if [ -n "$built" ]; then
  signed=no
  [ -n "${TERVAN_SIGN_P12:-}" ] && signed="yes, Authenticode"
  {
    echo "# BUILDINFO: what $name is and what built it."
    echo "# On Debian 12, scripts/rebuild.sh BUILDINFO installs the packages below at these"
    echo "# versions (or says which differ), builds the commit in a clean clone and compares"
    echo "# the exe it builds with built-sha256: \"identical\", or the first difference."
    echo
    echo "# The exe as published (size, sha256) and as built, before any signature."
    echo "exe $name"
    echo "size $(stat -c %s "$work/$name")"
    echo "sha256 $(digest "$work/$name")"
    echo "signed $signed"
    echo "built-size $built_size"
    echo "built-sha256 $built_sha256"
    echo
    echo "# The source (\"clean\": the commit alone) and how it was built."
    echo "commit $commit"
    echo "source $source"
    echo "command bash scripts/release.sh (runs: $build)"
    echo
    echo "# What built it: the system, the WebView2 SDK (inside the exe: its loader DLL, and"
    echo "# its headers), and the dotnet SDK that restores it."
    cat "$work/toolchain"
  } >"$work/BUILDINFO"
fi

# The exe and its sums replace the previous release only once all are complete; a
# BUILDINFO of an earlier release never stays beside an exe it does not describe.
(cd "$work" && sha256sum "$name" >SHA256SUMS)
mkdir -p "$out"
rm -f "$out/BUILDINFO"
mv "$work/$name" "$out/$name"
mv "$work/SHA256SUMS" "$out/SHA256SUMS"
[ -z "$built" ] || mv "$work/BUILDINFO" "$out/BUILDINFO"
echo "release: $out/$name $status"
