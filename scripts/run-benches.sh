#!/usr/bin/env bash
# Runs every benchmark program; each prints what it measured so a figure can be quoted, and adds
# its ratios and headline figures (median, spread, rounds, load average) to one summary table that
# is printed at the end.
set -uo pipefail
build_dir=${1:-build}
status=0
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
export TAVELIN_BENCH_SUMMARY="$summary"
failed=()
for b in "$build_dir"/bench/bench_*; do
  # Only the programs: the build keeps each one's generated sources in a bench_*_autogen folder.
  [ -f "$b" ] && [ -x "$b" ] || continue
  name=$(basename "$b")
  echo "=== $name (load average $(cut -d' ' -f1-3 /proc/loadavg))"
  if ! "$b"; then
    status=1
    failed+=("$name")
  fi
done
echo
echo "=== Summary (median, lowest–highest, rounds, load average when the figure was taken)"
if [ -s "$summary" ]; then
  { printf 'benchmark\tfigure\tmedian\tlowest\thighest\trounds\tload average\n'; cat "$summary"; } \
    | column -t -s $'\t'
else
  echo "no figure was recorded"
fi
[ ${#failed[@]} -eq 0 ] || echo "failed: ${failed[*]}"
exit $status
