#!/usr/bin/env bash
# Builds and runs the workspace benchmarks; prints figures. Not part of the test run.
#   bench/run.sh [build-dir]     (default: build/bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/bench}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root/bench" -B "$out" -G Ninja "${launcher[@]}" >/dev/null
cmake --build "$out" -j2
"$out/workspace_bench"
