#!/usr/bin/env bash
# The demo: until the development Console and start-up are wired in, this builds the
# client and shows what it can do.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset native >/dev/null
cmake --build build/native -j2 --target quillo-tervan >/dev/null
build/native/bin/quillo-tervan -version
