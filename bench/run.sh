#!/usr/bin/env bash
# Builds the release programs and the benchmarks, runs every benchmark and prints a
# table of the figures, each a ratio against a floor measured in the same run. Not
# part of the test run; figures on a busy machine are noisy.
#   bench/run.sh            natively and, when the cross compiler and Wine are here, under Wine
#   TERVAN_BENCH_SECONDS=N  how long each CPU figure is measured (default 60)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
seconds=${TERVAN_BENCH_SECONDS:-60}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache} CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=1
figures=$(mktemp)
trap 'rm -f "$figures"' EXIT

# A step's output goes to its log, shown when the step fails.
step() {
  local log=$1; shift
  if ! "$@" >"$log" 2>&1; then
    echo "failed: $* (log: $log)"
    tail -n 60 "$log"
    exit 1
  fi
}

# The programs as released (the development program with the same flags, so that it
# can be pointed at local servers) and the benchmark programs, built from the same
# libraries.
echo "== building"
mkdir -p "$build"
step "$build/bench-release.configure.log" cmake -S "$root" -B "$build/bench-release" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DTERVAN_RELEASE=ON -DTERVAN_TESTS=OFF -DTERVAN_DEV=ON -DTERVAN_BENCH=ON
step "$build/bench-release.build.log" cmake --build "$build/bench-release" -j2
bench_bin=$build/bench-release/bench
wine_args=()
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
  step "$build/windows-release.configure.log" cmake --preset windows-release
  step "$build/windows-release.build.log" cmake --build "$build/windows-release" -j2
  # The development exe with the release's flags, and the stand-in RustDesk for Windows.
  step "$build/bench-windows.configure.log" cmake -S "$root" -B "$build/bench-windows" -G Ninja \
    --toolchain "$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release -DTERVAN_RELEASE=ON \
    -DTERVAN_TESTS=OFF -DTERVAN_DEV=ON
  step "$build/bench-windows.build.log" cmake --build "$build/bench-windows" -j2 \
    --target quillo-tervan-dev fakerustdesk
  step "$build/bench-hello.log" x86_64-w64-mingw32-g++-posix -std=c++2b -Os -s -static -mwindows -municode \
    "$root/bench/hello_windows.cpp" -o "$bench_bin/hello.exe"
  step "$build/bench-winlaunch.log" x86_64-w64-mingw32-g++-posix -std=c++2b -O2 -s -static \
    "$root/tests/e2e/winlaunch.cpp" -o "$bench_bin/winlaunch.exe" -lshell32
  wine_args=(--wine-bin "$build/windows-release/bin" --hello-exe "$bench_bin/hello.exe"
             --wine-dev-bin "$build/bench-windows/bin" --winlaunch "$bench_bin/winlaunch.exe"
             --wine-fakerustdesk "$build/bench-windows/tools/fakerustdesk/rustdesk.exe")
fi

# Appending: when standard error is a file, tee must not truncate it.
failed=0
run() {
  if ! "$@" | tee -a /dev/stderr | grep '^FIGURE' >>"$figures"; then
    echo "FIGURE failed ${1##*/} (its output above says why)" >>"$figures"
    failed=1
  fi
}

echo "== download and guards"
run "$bench_bin/workspace_bench"
echo "== Console polls"
run "$bench_bin/console_bench" "$seconds"
echo "== the client program"
client_bench=(python3 "$root/bench/client_bench.py" --bin "$build/bench-release/bin"
  --devconsole "$build/bench-release/tools/devconsole/devconsole"
  --fakerustdesk "$build/bench-release/tools/fakerustdesk/rustdesk.exe" --hello "$bench_bin/hello"
  --seconds "$seconds")
# Natively in a process-ID namespace of its own where one can be had: the client will
# not start beside another run's RustDesk, and the busy check sees every process of the
# machine. Under Wine it sees only its prefix's, and the prefix's server must see the
# same process IDs as its programs, so that part runs outside.
private_pids=()
if unshare --pid --fork --mount-proc --kill-child true </dev/null >/dev/null 2>&1; then
  private_pids=(unshare --pid --fork --mount-proc --kill-child --)
fi
run "${private_pids[@]}" "${client_bench[@]}"
if [ ${#wine_args[@]} -gt 0 ]; then
  export WINEPREFIX=${WINEPREFIX:-$root/build/wine-prefix}
  # One persistent server for both programs, so that neither pays for starting it.
  source "$root/scripts/wine-prefix.sh"
  wine_up "$WINEPREFIX"
  run "${client_bench[@]}" --wine-only "${wine_args[@]}"
  wine_down "$WINEPREFIX"
  exe=$build/windows-release/bin/quillo-tervan.exe
  size=$(stat -c %s "$exe")
  echo "FIGURE exe_size $(awk -v b="$size" 'BEGIN { printf "%.2f MB (%d bytes; goal <= 1 MB)", b / 1e6, b }')" >>"$figures"
fi

echo
echo "== figures (goals for release builds)"
sed 's/^FIGURE //' "$figures" | awk '{ name = $1; $1 = ""; printf "%-32s%s\n", name, $0 }'
exit $failed
