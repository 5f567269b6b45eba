#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang, ASan + UBSan) and runs each in turn.
#   scripts/fuzz.sh [SECONDS] [TARGET...]   SECONDS per target (default 180); all targets
#                                           unless some are named (e.g. rfc3339 url)
# Environment: TERVAN_FUZZ_KEEP=1 merges the new inputs into fuzz/corpus/<target>
# (otherwise they stay under build/fuzz/work); TERVAN_FUZZ_JOBS=N runs N targets side by
# side (default 1); TERVAN_FUZZ_NICE=N runs them at that niceness (default 10).
# Prints per target: runs, coverage, crashes, seconds; then "N targets, M crashes".
# A crash leaves its input in build/fuzz/crashes/.
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=180
if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then seconds=$1; shift; fi
bash scripts/setup.sh

export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
dir=build/fuzz
mkdir -p build
if ! cmake --preset fuzz >"$dir.configure.log" 2>&1; then cat "$dir.configure.log"; exit 1; fi
if ! cmake --build "$dir" --target fuzz_targets -j"${TERVAN_JOBS:-2}" >"$dir.build.log" 2>&1; then
  grep -E "error|FAILED" -A5 "$dir.build.log" | head -80
  exit 1
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$dir"/fuzz/bin/fuzz_*; do targets+=("${f##*/fuzz_}"); done
fi

run_one() {
  local t=$1 bin=$dir/fuzz/bin/fuzz_$1 work=$dir/fuzz/work/$1 log=$dir/fuzz/logs/$1.log
  if [ ! -x "$bin" ]; then echo "$t: no such target" >"$log"; return; fi
  mkdir -p "$work" "$dir/fuzz/crashes"
  local start=$SECONDS
  # An input counts as a hang only past a minute: a niced run on a busy machine stalls.
  nice -n "${TERVAN_FUZZ_NICE:-10}" "$bin" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$dir/fuzz/crashes/$t-" "$work" "fuzz/corpus/$t" >"$log" 2>&1
  local rc=$?
  echo "rc=$rc elapsed=$((SECONDS - start))" >>"$log"
  if [ "${TERVAN_FUZZ_KEEP:-0}" = 1 ] && [ $rc -eq 0 ]; then
    "$bin" -merge=1 "fuzz/corpus/$t" "$work" >>"$log.merge" 2>&1 || true
  fi
}

report_one() {
  local t=$1 log=$dir/fuzz/logs/$1.log
  local runs cov ft rc elapsed crashes
  runs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+')
  ft=$(grep -oE 'ft: [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+')
  rc=$(sed -nE 's/^rc=([0-9]+).*/\1/p' "$log" | tail -1)
  elapsed=$(sed -nE 's/.*elapsed=([0-9]+).*/\1/p' "$log" | tail -1)
  crashes=0
  if [ "${rc:-1}" != 0 ]; then
    crashes=1
    grep -m1 -E "ERROR: |invariant broken|runtime error|deadly signal|no such target" "$log" | sed "s/^/  $t: /"
  fi
  printf '%-16s runs %s, coverage %s edges (%s features), crashes %d, %ss\n' \
    "$t" "${runs:-?}" "${cov:-?}" "${ft:-?}" "$crashes" "${elapsed:-?}"
  total_crashes=$((total_crashes + crashes))
}

mkdir -p "$dir/fuzz/logs"
jobs=${TERVAN_FUZZ_JOBS:-1}
running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
done
wait

total_crashes=0
for t in "${targets[@]}"; do report_one "$t"; done
echo "${#targets[@]} targets, $total_crashes crashes"
[ "$total_crashes" -eq 0 ]
