#!/usr/bin/env bash
# Runs the whole ctest suite N times in a row while `nproc` busy processes load every core, and prints
# each run's failures and a summary at the end: a test that fails only when the machine is busy shows
# up here, not later in CI.
#   scripts/stress-tests.sh N [build dir] [ctest args …]
# The build directory defaults to build-test (build it first with `make build-test`); arguments after
# it go to ctest through scripts/run-tests.sh, e.g. `scripts/stress-tests.sh 1 build-test -R '^e2e\.'`.
# JOBS sets ctest's parallelism (default: nproc). Exits 1 when any run failed.
set -uo pipefail

usage() {
  echo "usage: $0 N [build dir] [ctest args …]" >&2
  exit 2
}
[ $# -ge 1 ] || usage
runs=$1
[[ $runs =~ ^[1-9][0-9]*$ ]] || usage
shift
build_dir=build-test
if [ $# -ge 1 ] && [[ $1 != -* ]]; then
  build_dir=$1
  shift
fi
[ -f "$build_dir/CTestTestfile.cmake" ] || { echo "$build_dir holds no test build (make build-test)" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
jobs=${JOBS:-$(nproc)}
logs=$(mktemp -d /tmp/tavelin-stress.XXXXXX)

# The load: one busy loop per core, each its own process, stopped by id on every way out.
load_pids=()
stop_load() {
  local pid
  for pid in "${load_pids[@]}"; do
    kill "$pid" 2>/dev/null
  done
  for pid in "${load_pids[@]}"; do
    wait "$pid" 2>/dev/null
  done
  load_pids=()
}
trap stop_load EXIT
trap 'stop_load; exit 130' INT
trap 'stop_load; exit 143' TERM
for _ in $(seq "$(nproc)"); do
  bash -c 'while :; do :; done' &
  load_pids+=("$!")
done

failed_runs=0
declare -A failures=()
for run in $(seq "$runs"); do
  log="$logs/run-$run.log"
  start=$(date +%s)
  bash "$here/run-tests.sh" "$build_dir" "$jobs" "$@" >"$log" 2>&1
  status=$?
  seconds=$(( $(date +%s) - start ))
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  # ctest lists what failed after "The following tests FAILED:" as "  <n> - <name> (<reason>)".
  mapfile -t failed < <(sed -n '/^The following tests FAILED:/,$p' "$log" | sed -n 's/^[[:space:]]*[0-9]\+ - \(.*\)$/\1/p')
  if [ "$status" -eq 0 ]; then
    echo "run $run/$runs: passed in ${seconds} s (load $load)"
  else
    failed_runs=$((failed_runs + 1))
    echo "run $run/$runs: FAILED in ${seconds} s (load $load), log $log"
    [ ${#failed[@]} -gt 0 ] || echo "    (no test named; ctest ended with $status)"
    for line in "${failed[@]}"; do
      echo "    $line"
      name=${line%% (*}
      failures[$name]=$(( ${failures[$name]:-0} + 1 ))
    done
  fi
done

stop_load
echo "summary: $((runs - failed_runs)) of $runs runs passed under a load of $(nproc) busy processes"
for name in "${!failures[@]}"; do
  echo "    ${failures[$name]}× $name"
done | sort -rn
[ "$failed_runs" -eq 0 ] && rm -rf "$logs"
[ "$failed_runs" -eq 0 ]
