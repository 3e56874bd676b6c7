#!/usr/bin/env bash
# Runs each fuzz target of a RESTAMP_FUZZ build from its seed corpus for a
# bounded count (RUNS inputs or SECONDS, whichever comes first); fails on the
# first finding, which is left in BUILD/fuzz-findings.
set -euo pipefail
build=${1:?usage: run-fuzz.sh BUILD}
runs=${RUNS:-200000}
seconds=${SECONDS_EACH:-30}
root=$(cd "$(dirname "$0")/.." && pwd)
findings=$build/fuzz-findings
mkdir -p "$findings"
for target in keys line_editor screen date recovery journal; do
  work=$(mktemp -d)
  echo "fuzz_$target: up to $runs inputs or ${seconds} s"
  if ! "$build/fuzz_$target" -runs="$runs" -max_total_time="$seconds" \
       -rss_limit_mb=512 -max_len=1024 -artifact_prefix="$findings/$target-" \
       -print_final_stats=1 "$work" "$root/tests/fuzz/corpus/$target" \
       2> "$build/fuzz_$target.log"; then
    tail -n 40 "$build/fuzz_$target.log"
    rm -rf "$work"
    echo "fuzz_$target: a finding, kept in $findings" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|^Done' "$build/fuzz_$target.log" || true
  rm -rf "$work"
done
