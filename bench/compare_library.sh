#!/usr/bin/env bash
# The library scan and the startup snapshot against find on the same tree:
# 100,000 media files in 2,000 folders, warm cache, measured side by side in
# one hyperfine run. Goals: the scan within 1.5x find, the snapshot within 3x.
# Argument: the build folder that holds bench/bench_library.
set -euo pipefail
build=${1:-build-release}
root=$(cd "$(dirname "$0")/.." && pwd)
program="$build/bench/bench_library"
files=${LIBRARY_FILES:-100000}
folders=${LIBRARY_FOLDERS:-2000}

if [[ ! -x $program ]]; then
  echo "no $program: build the benchmarks first" >&2
  exit 1
fi
if ! command -v hyperfine >/dev/null; then
  echo "hyperfine is not installed" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree="$work/Kova"
python3 "$root/bench/make_library_tree.py" "$tree" "$files" "$folders"
echo "tree: $files media files in $folders folders"
KOVA_BENCH_PRINT=1 "$program" scan "$tree"
KOVA_BENCH_PRINT=1 "$program" snapshot "$tree"

hyperfine -N --warmup 3 --runs "${RUNS:-15}" --export-json "$work/times.json" \
  -n find "find $tree -printf '%s %T@ %p\n'" \
  -n mediaFiles "$program scan $tree" \
  -n shimSource "$program snapshot $tree" \
  -n rescan "$program rescan $tree"

python3 - "$work/times.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
find = results["find"]
for name, goal in (("mediaFiles", 1.5), ("shimSource", 3.0), ("rescan", None)):
    r = results[name]
    wall = r["median"] / find["median"]
    line = f"{name}: {wall:.2f}x find (median wall time)"
    line += f", {(r['user'] + r['system']) / (find['user'] + find['system']):.2f}x in CPU time"
    if goal:
        line += f"; goal {goal}x: {'met' if wall <= goal else 'NOT met'}"
    print(line)
PY
