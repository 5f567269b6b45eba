#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test Quillo Tervan.
# Idempotent: packages already present are not fetched again.
#   scripts/setup.sh           everything: the builds and every test
#   scripts/setup.sh release   only what the Windows release exe is built and signed with
set -euo pipefail
cd "$(dirname "$0")/.."

# The release exe: compiler, binutils, headers, and the Python that draws its icon
# (dotnet, which restores the WebView2 SDK, comes with the machine).
release_pkgs=(
  cmake ninja-build python3 git
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  nlohmann-json3-dev osslsigncode
)
pkgs=(
  "${release_pkgs[@]}"
  build-essential ccache pkg-config
  # Without its preloader (wine64 only suggests it) Wine cannot keep the low addresses
  # a Windows process needs from the kernel's random placement: about one start in
  # three thousand then dies before any of its code runs ("failed to map the shared
  # user data"; to its parent, CreateProcess fails with "Internal error").
  wine wine64 wine64-preloader
  libcurl4-openssl-dev libssl-dev libcpp-httplib-dev
  googletest libgtest-dev libgmock-dev
  libwebkit2gtk-4.1-dev xvfb xauth
  chromium icoutils openssl procps
  clang-16 libclang-rt-16-dev  # libFuzzer targets (clang 14 cannot compile <expected>)
  tinyproxy stunnel4 squid     # real proxies for the proxy tests
  faketime                     # libfaketime: a client whose wall clock moves
)
case ${1:-} in
  "") ;;
  release) pkgs=("${release_pkgs[@]}") ;;
  *) echo "setup: unknown argument $1 (none, or release)" >&2; exit 2 ;;
esac
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

# Page tests drive Debian's chromium through playwright-core.
if [ "${1:-}" != release ] && [ -f tests/page/package.json ] && [ ! -d tests/page/node_modules/playwright-core ]; then
  (cd tests/page && npm ci --no-audit --no-fund --silent </dev/null)
fi
