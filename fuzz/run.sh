#!/usr/bin/env bash
# Runs every fuzzer of a fuzzing build: "short" for a bounded number of runs
# (part of the tests), "long" for FUZZ_SECONDS each.
set -euo pipefail
build=${1:-build-fuzz}
mode=${2:-short}
root=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
# The engine fuzzer plays real media through GStreamer: each run takes
# milliseconds, so it is bounded by time, and GStreamer keeps its registry
# and plugins for the life of the process, which the leak check would report.
declare -A short_flags=([fuzz_engine]="-max_total_time=${FUZZ_ENGINE_SECONDS:-60}")
declare -A extra_flags=([fuzz_engine]="-detect_leaks=0 -timeout=20")
found=0
for fuzzer in "$build"/fuzz/fuzz_*; do
  [[ -x $fuzzer && -f $fuzzer ]] || continue
  found=1
  name=$(basename "$fuzzer")
  corpus="$root/fuzz/corpus/${name#fuzz_}"
  work=$(mktemp -d)
  seeds=()
  [[ -d $corpus ]] && seeds=("$corpus")
  if [[ $mode == long ]]; then
    flags=(-max_total_time="${FUZZ_SECONDS:-60}")
  else
    read -ra flags <<<"${short_flags[$name]:--runs=${FUZZ_RUNS:-20000}}"
  fi
  read -ra extra <<<"${extra_flags[$name]:-}"
  flags+=("${extra[@]}")
  echo "-- $name"
  LSAN_OPTIONS=suppressions="$root/tests/lsan.supp" "$fuzzer" "${flags[@]}" -max_len=4096 -print_final_stats=0 "$work" "${seeds[@]}" 2>&1 | tail -n 2
  rm -rf "$work"
done
if ((found == 0)); then
  echo "no fuzzers built in $build" >&2
  exit 1
fi
