#!/usr/bin/env bash
# A 1 GiB import against cp on the same file and file system, side by side in
# one hyperfine run (median of RUNS), and the main loop's longest gap while
# Kova copies (goal: under 20 ms). Goal for the time: at most 1.05 times cp's.
# Kova's copy is durable before it has its name (fdatasync), cp's is not, so
# "cp; sync" is shown as well. Argument: the build folder.
set -euo pipefail
build=${1:-build-release}
program="$build/bench/bench_import"
runs=${RUNS:-7}
for tool in "$program" hyperfine; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/var/tmp}/kova-import-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/library"
# Real data: a file of zeros or holes would flatter both sides.
head -c $((1 << 30)) /dev/urandom > "$work/in/film.mkv"
sync "$work/in/film.mkv"
clean="rm -f $work/library/*"

hyperfine --warmup 1 --runs "$runs" --export-json "$work/times.json" \
  --prepare "$clean" -n cp "cp $work/in/film.mkv $work/library/film.mkv" \
  --prepare "$clean" -n "cp; sync" "cp $work/in/film.mkv $work/library/film.mkv && sync $work/library/film.mkv" \
  --prepare "$clean" -n kova "$program --copy $work/in/film.mkv $work/library" >/dev/null 2>&1

# The loop's longest gap while Kova copies; and, as the floor this machine
# sets, an idle loop's while cp and sync write the same file.
gaps=()
floors=()
for _ in 1 2 3; do
  rm -f "$work"/library/*
  gaps+=("$("$program" --copy "$work/in/film.mkv" "$work/library" | awk '{print $4}')")
  rm -f "$work"/library/*
  "$program" --idle 3 > "$work/idle.txt" &
  sleep 0.2
  cp "$work/in/film.mkv" "$work/library/film.mkv" && sync "$work/library/film.mkv"
  wait
  floors+=("$(awk '{print $2}' "$work/idle.txt")")
done

python3 - "$work/times.json" "${gaps[*]}" "${floors[*]}" <<'PY'
import json, sys
results = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
gaps = [float(g) for g in sys.argv[2].split()]
floors = [float(g) for g in sys.argv[3].split()]
print(f"{'1 GiB import':<12} {'median':>9} {'ratio':>7}")
for name in ("cp", "cp; sync", "kova"):
    print(f"{name:<12} {results[name] * 1000:7.0f}ms {results[name] / results['cp']:6.2f}x")
print(f"kova / (cp; sync): {results['kova'] / results['cp; sync']:.2f}x")
print(f"main loop longest gap while Kova copies: {max(gaps):.1f} ms (runs: {gaps})")
print(f"an idle loop's longest gap while cp and sync copy: {max(floors):.1f} ms (runs: {floors})")
PY
