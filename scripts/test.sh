#!/usr/bin/env bash
# Builds every target (Linux native, ASan+UBSan, ThreadSanitizer, Windows cross build,
# the fuzz targets) and runs every test: natively, under the sanitizers, the Windows
# tests under Wine, and each fuzz target over its seed corpus plus a short run; then
# builds the Windows release exe with its BUILDINFO, builds it again in a second
# folder and in a clean clone from that BUILDINFO, and compares the bytes.
#   scripts/test.sh                 all of them
#   scripts/test.sh native windows  only those ("release" is the reproducibility check)
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

builds=("$@")
[ ${#builds[@]} -eq 0 ] && builds=(native asan tsan windows fuzz release)
jobs=${TERVAN_JOBS:-2}
# The tests run two at a time (TERVAN_JOBS); the builds use every core.
build_jobs=${TERVAN_BUILD_JOBS:-$(nproc 2>/dev/null || echo 2)}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
# Fresh clones in other folders share the cache: paths are taken relative to here.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

passed=0 failed=0 failures=()
export TSAN_OPTIONS="${TSAN_OPTIONS:-} suppressions=$PWD/scripts/tsan.supp"


# Each checkout has Wine prefixes of its own, so another run on this machine (another
# clone, CI) never shares its Windows processes, its process list or its end.
wine_main=${WINEPREFIX:-$PWD/build/wine-prefix}
wine_tables=$wine_main-tables
source scripts/wine-prefix.sh

# Natively, the tests run in a process-ID namespace of their own where one can be had
# (root, or user namespaces): their stand-in RustDesk processes and another run's
# never see each other in the process list, and whatever is left ends with the run.
private_pids=()
if unshare --pid --fork --mount-proc --kill-child true </dev/null >/dev/null 2>&1; then
  private_pids=(unshare --pid --fork --mount-proc --kill-child --)
fi

run_build() {
  local preset=$1 dir=build/$1
  echo "== $preset: configure and build"
  if ! cmake --preset "$preset" >"$dir.configure.log" 2>&1; then
    mkdir -p build; cat "$dir.configure.log"; failures+=("$preset: configure"); failed=$((failed + 1)); return
  fi
  grep -h "quillo-tervan build:" "$dir.configure.log" || true
  local only=() built=$SECONDS
  [ "$preset" = fuzz ] && only=(--target fuzz_targets)
  if ! cmake --build "$dir" -j"$build_jobs" "${only[@]}" >"$dir.build.log" 2>&1; then
    grep -E "error|FAILED" -A5 "$dir.build.log" | head -80
    failures+=("$preset: build"); failed=$((failed + 1)); return
  fi
  echo "-- $preset: built in $((SECONDS - built)) s"
  echo "== $preset: tests"
  if [ "$preset" = windows ]; then
    # Under Wine the tests run one at a time within a prefix: side by side in one, the
    # window tests lost their window and a Wine process now and then died at its start.
    # The fault tables have a prefix of their own (its own Wine server, so its own
    # process list) and run beside the rest.
    wine_up "$wine_main"
    wine_up "$wine_tables"
    WINEPREFIX=$wine_main run_halves "$preset" 1 "$wine_tables"
    wine_down "$wine_tables"
    wine_down "$wine_main"
  elif [ "$preset" = tsan ]; then
    # The fault tables replay a whole session hundreds of times to test file handling;
    # ThreadSanitizer has nothing to add there and would only make them slow.
    run_ctest "$preset" "$dir.test.log" -j"$jobs" -E '^Table/'
    tally "$preset" "$dir.test.log" $?
  elif [ "$preset" != fuzz ] && [ ${#private_pids[@]} -gt 0 ]; then
    # Tests that start a stand-in RustDesk run one at a time under their lock, as each
    # sees the others' in the process list. In a process-ID namespace of their own the
    # fault tables see no other test's, so they run beside the rest rather than after it.
    run_halves "$preset" "$jobs"
  else
    run_ctest "$preset" "$dir.test.log" -j"$jobs"
    tally "$preset" "$dir.test.log" $?
  fi
}

# Runs the fault tables and the other tests of one build side by side, each half with
# the given number of jobs; under Wine the tables use the Wine prefix given.
run_halves() {
  local preset=$1 halfjobs=$2 dir=build/$1
  # The test lists are found once first: each ctest writes them when a test binary is
  # newer than its list, and two writing one list at once left a half-written file.
  ctest --test-dir "$dir" -N >/dev/null 2>&1 || true
  (if [ $# -ge 3 ]; then export WINEPREFIX=$3; fi
   run_ctest "$preset" "$dir.tables.log" -j1 -R '^Table/') &
  local tables=$!
  run_ctest "$preset" "$dir.test.log" -j"$halfjobs" -E '^Table/'
  tally "$preset" "$dir.test.log" $?
  wait "$tables"
  tally "$preset" "$dir.tables.log" $?
}

# Runs ctest over one build with the given selection into a log, in the run's own
# process-ID namespace natively.
run_ctest() {
  local preset=$1 log=$2 dir=build/$1
  shift 2
  local run=("${private_pids[@]}")
  [ "$preset" = windows ] && run=()
  "${run[@]}" ctest --test-dir "$dir" "$@" --output-on-failure --no-tests=error >"$log" 2>&1
}

# Adds a ctest log's counts to the run's tally, and shows its failures.
tally() {
  local preset=$1 log=$2 rc=$3
  grep -E "tests passed|tests failed|\*\*\*" "$log" | tail -40
  local p f
  p=$(sed -nE 's/.*([0-9]+)% tests passed, ([0-9]+) tests failed out of ([0-9]+).*/\3 \2/p' "$log" | tail -1)
  if [ -n "$p" ]; then
    f=${p#* }; p=${p% *}; passed=$((passed + p - f)); failed=$((failed + f))
  fi
  if [ "$rc" -ne 0 ]; then
    failures+=("$preset: tests ($log)")
    # No summary: ctest itself failed (test discovery, for one); show why.
    if [ -z "$p" ]; then failed=$((failed + 1)); tail -n 40 "$log"; fi
    grep -B5 -A40 -E "\*\*\*Failed|\*\*\*Timeout|\*\*\*Exception" "$log" | head -200
  fi
}

# The Windows release exe, three times: by scripts/release.sh (which writes its
# BUILDINFO, printed here), again in a second folder of this tree, and by
# scripts/rebuild.sh from that BUILDINFO in a clean clone of the commit in a new
# temporary folder, whose path sorts on the other side of the toolchain's /usr than
# this checkout's may: all three must be the same, byte for byte. No compiler cache,
# so that each really compiles; the preset builds the product alone.
run_release() {
  local dist=build/dist again=build/windows-release-again exe
  echo "== release: the Windows release exe, built three times"
  rm -rf build/windows-release "$again"
  if ! CCACHE_DISABLE=1 TERVAN_JOBS=$jobs env -u TERVAN_SIGN_P12 bash scripts/release.sh --out "$dist" \
      >build/release.log 2>&1; then
    tail -n 40 build/release.log
    failures+=("release: build"); failed=$((failed + 1)); return
  fi
  exe=$dist/quillo-tervan.exe
  echo "release: $(stat -c %s "$exe") bytes, sha256 $(sha256sum "$exe" | cut -d' ' -f1); $dist/BUILDINFO:"
  sed -n '/^exe /,$p' "$dist/BUILDINFO" | sed 's/^/  /'

  if ! CCACHE_DISABLE=1 cmake --preset windows-release -B "$again" >"$again.configure.log" 2>&1 ||
     ! CCACHE_DISABLE=1 cmake --build "$again" -j"$jobs" >"$again.build.log" 2>&1; then
    tail -n 40 "$again.configure.log" "$again.build.log" 2>/dev/null
    failures+=("release: build in $again"); failed=$((failed + 1)); return
  fi
  if cmp -s "$exe" "$again/bin/quillo-tervan.exe"; then
    echo "release: identical in $again"
    passed=$((passed + 1))
  else
    echo "release: the build in $again differs"; cmp -l "$exe" "$again/bin/quillo-tervan.exe" | head -5
    failures+=("release: not reproducible in a second folder"); failed=$((failed + 1))
  fi

  # The checkout's branch is the main line here: a branch's run rebuilds its own commit.
  # (What rebuild.sh refuses is tested natively: tests/e2e/rebuild_input.sh.)
  local branch
  branch=$(git symbolic-ref -q --short HEAD || echo main)
  if [ "$(sed -n 's/^source //p' "$dist/BUILDINFO")" != clean ]; then
    echo "release: no rebuild from BUILDINFO: this checkout has uncommitted changes"
  elif TERVAN_JOBS=$jobs bash scripts/rebuild.sh --no-install --branch "$branch" --exe "$exe" "$dist/BUILDINFO" \
      >build/rebuild.log 2>&1; then
    sed 's/^/  /' build/rebuild.log
    passed=$((passed + 1))
  else
    sed 's/^/  /' build/rebuild.log
    failures+=("release: rebuild from BUILDINFO (build/rebuild.log)"); failed=$((failed + 1))
  fi
}

mkdir -p build
run_start=$SECONDS
for b in "${builds[@]}"; do
  stage_start=$SECONDS
  if [ "$b" = release ]; then run_release; else run_build "$b"; fi
  echo "-- $b: $((SECONDS - stage_start)) s"
done
echo "-- all: $((SECONDS - run_start)) s"

echo
if [ ${#failures[@]} -gt 0 ]; then printf 'failed: %s\n' "${failures[@]}"; fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ ${#failures[@]} -eq 0 ]
