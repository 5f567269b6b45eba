#!/usr/bin/env bash
# Builds the Windows release exe, signs it with Authenticode when a code-signing
# certificate is given, verifies the signature and writes SHA256SUMS beside it.
#
#   scripts/release.sh [--exe PATH] [--out DIR]
#
#   --exe PATH   sign this already built exe instead of building one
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

if [ -z "$exe" ]; then
  bash scripts/setup.sh
  export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  # The dedicated release preset when this tree has one, else the Windows
  # development preset, of which only the product is built.
  preset=windows
  if grep -q '"name": *"windows-release"' CMakePresets.json; then preset=windows-release; fi
  cmake --preset "$preset" >/dev/null
  cmake --build "build/$preset" --target quillo-tervan -j"${TERVAN_JOBS:-2}"
  exe=build/$preset/bin/$name
  # A preset that places its programs elsewhere: the one exe of that name in its tree.
  [ -f "$exe" ] || exe=$(find "build/$preset" -name "$name" -type f -print -quit)
fi
[ -f "$exe" ] || { echo "release: $exe does not exist" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$exe" "$work/unsigned.exe"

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

# The exe and its sums replace the previous release only once both are complete.
(cd "$work" && sha256sum "$name" >SHA256SUMS)
mkdir -p "$out"
mv "$work/$name" "$out/$name"
mv "$work/SHA256SUMS" "$out/SHA256SUMS"
echo "release: $out/$name $status"
