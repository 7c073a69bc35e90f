#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a bounded time on a copy of its
# seed corpus; any crash, sanitizer report or hang fails the run.
# Usage: fuzz/run.sh [seconds per target]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}

cmake --preset fuzz
cmake --build --preset fuzz

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for corpus in fuzz/corpus/*/; do
  name=$(basename "$corpus")
  target=build/fuzz/fuzz/fuzz_$name
  mkdir -p "$work/$name"
  cp "$corpus"* "$work/$name/"
  echo "== fuzz_$name for ${seconds}s"
  if "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/" "$work/$name" \
      >"$work/$name.log" 2>&1; then
    grep -E '^stat::number_of_executed_units' "$work/$name.log" || true
  else
    echo "fuzz_$name FAILED:"
    tail -n 40 "$work/$name.log"
    for artifact in "$work"/crash-* "$work"/timeout-* "$work"/oom-*; do
      [ -e "$artifact" ] && { echo "input ($artifact):"; od -c "$artifact" | head -20; }
    done
    status=1
  fi
done
exit $status
