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

# The programs as released (the development program with the same flags, so that it
# can be pointed at local servers), and the benchmark programs.
echo "== building"
cmake -S "$root" -B "$build/bench-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTERVAN_RELEASE=ON \
  -DTERVAN_TESTS=OFF -DTERVAN_DEV=ON >/dev/null
cmake --build "$build/bench-release" -j2 >/dev/null
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root/bench" -B "$build/bench" -G Ninja "${launcher[@]}" >/dev/null
cmake --build "$build/bench" -j2 >/dev/null
wine_args=()
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
  cmake --preset windows-release >/dev/null
  cmake --build "$build/windows-release" -j2 >/dev/null
  # The development exe with the release's flags, and the stand-in RustDesk for Windows.
  cmake -S "$root" -B "$build/bench-windows" -G Ninja --toolchain "$root/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DTERVAN_RELEASE=ON -DTERVAN_TESTS=OFF -DTERVAN_DEV=ON >/dev/null
  cmake --build "$build/bench-windows" -j2 --target quillo-tervan-dev fakerustdesk >/dev/null
  x86_64-w64-mingw32-g++-posix -std=c++2b -Os -s -static -mwindows -municode "$root/bench/hello_windows.cpp" \
    -o "$build/bench/hello.exe"
  x86_64-w64-mingw32-g++-posix -std=c++2b -O2 -s -static "$root/tests/e2e/winlaunch.cpp" \
    -o "$build/bench/winlaunch.exe" -lshell32
  wine_args=(--wine-bin "$build/windows-release/bin" --hello-exe "$build/bench/hello.exe"
             --wine-dev-bin "$build/bench-windows/bin" --winlaunch "$build/bench/winlaunch.exe"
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
run "$build/bench/workspace_bench"
echo "== Console polls"
run "$build/bench/console_bench" "$seconds"
echo "== the client program"
if [ ${#wine_args[@]} -gt 0 ]; then
  export WINEPREFIX=${WINEPREFIX:-$root/build/wine-prefix}
  # One persistent server for both programs, so that neither pays for starting it.
  source "$root/scripts/wine-prefix.sh"
  wine_up "$WINEPREFIX"
fi
run python3 "$root/bench/client_bench.py" --bin "$build/bench-release/bin" \
  --devconsole "$build/bench-release/tools/devconsole/devconsole" \
  --fakerustdesk "$build/bench-release/tools/fakerustdesk/rustdesk.exe" --hello "$build/bench/hello" \
  --seconds "$seconds" "${wine_args[@]}"
if [ ${#wine_args[@]} -gt 0 ]; then
  wine_down "$WINEPREFIX"
  exe=$build/windows-release/bin/quillo-tervan.exe
  size=$(stat -c %s "$exe")
  echo "FIGURE exe_size $(awk -v b="$size" 'BEGIN { printf "%.2f MB (%d bytes; goal <= 1 MB)", b / 1e6, b }')" >>"$figures"
fi

echo
echo "== figures (goals for release builds)"
sed 's/^FIGURE //' "$figures" | awk '{ name = $1; $1 = ""; printf "%-32s%s\n", name, $0 }'
exit $failed
