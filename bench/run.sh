#!/usr/bin/env bash
# Runs every benchmark of a release build, then the side-by-side scripts.
set -euo pipefail
build=${1:-build-release}
root=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
for program in "$build"/bench/bench_*; do
  [[ -x $program && -f $program ]] || continue
  echo "== $(basename "$program")"
  "$program"
done
for script in "$root"/bench/compare_*.sh; do
  echo "== $(basename "$script")"
  bash "$script" "$build"
done
