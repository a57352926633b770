#!/usr/bin/env bash
# The page with 10,000 files in one folder, in Debian's Chromium: Kova's
# virtual list against the same rows all drawn at once; then the scan event
# of 100,000 files. Argument: the build
# folder (its kova program makes the bootstrap script).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
page="$root/tests/page"
if [[ ! -x ${KOVA_CHROMIUM:-/usr/bin/chromium} ]]; then
  echo "compare_page: Chromium is missing, skipped"
  exit 0
fi
if [[ ! -f $page/node_modules/playwright-core/package.json ]]; then
  (cd "$page" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
export KOVA_BUILD=$(cd "${1:-build}" && pwd)
kova=$(node "$root/bench/page_bench.mjs")
echo "$kova" | grep -v '^{'
all=$(node "$root/bench/page_bench.mjs" --baseline)
echo "$all" | grep -v '^{'
node -e '
const [a, b] = process.argv.slice(1).map((t) => JSON.parse(t.split("\n").find((l) => l.startsWith("{"))));
const r = (x, y) => (y > 0 ? (x / y).toFixed(2) : "n/a");
console.log(`ratio Kova / all rows: first row painted ${r(a.firstRowMedian, b.firstRowMedian)}, scroll work per frame p95 ${r(a.workP95, b.workP95)}`);
' "$kova" "$all"
# A large library's scan event while "All audio" is open.
node "$root/bench/page_scan_bench.mjs" | grep -v '^{'
