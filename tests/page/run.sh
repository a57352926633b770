#!/usr/bin/env bash
# Page tests: the page in ui/ in Debian's Chromium, driven by playwright-core,
# with the bootstrap script of the built program and a recording message
# channel. Argument: the build folder (its kova program makes the bootstrap
# script; screenshots go to its screenshots/ folder).
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$build"
build=$(cd "$build" && pwd)

chromium=${KOVA_CHROMIUM:-/usr/bin/chromium}
if [[ ! -x $chromium ]]; then
  echo "page tests need Chromium at $chromium (make setup installs it)" >&2
  exit 1
fi

# playwright-core from the lock file; never a browser download.
wanted=$(node -e 'console.log(require(process.argv[1]).packages["node_modules/playwright-core"].version)' "$here/package-lock.json")
have=$(node -e 'try { console.log(require(process.argv[1]).version) } catch { console.log("") }' "$here/node_modules/playwright-core/package.json")
if [[ $have != "$wanted" ]]; then
  (cd "$here" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi

export KOVA_BUILD="$build"
export KOVA_SCREENSHOTS="$build/screenshots"
export KOVA_CHROMIUM="$chromium"
mkdir -p "$KOVA_SCREENSHOTS"

tap=$(mktemp)
trap 'rm -f "$tap"' EXIT
status=0
node --test --test-reporter=tap --test-reporter-destination=stdout \
  --test-reporter=tap --test-reporter-destination="$tap" \
  "$here"/*.test.mjs || status=$?

passed=$(grep -E '^# pass [0-9]+' "$tap" | tail -1 | awk '{print $3}')
failed=$(grep -E '^# fail [0-9]+' "$tap" | tail -1 | awk '{print $3}')
passed=${passed:-0}
failed=${failed:-0}
if [[ $status -ne 0 && $failed -eq 0 ]]; then
  failed=1
fi
echo "screenshots: $KOVA_SCREENSHOTS"
echo "${passed} passed, ${failed} failed"
[[ $status -eq 0 && $failed -eq 0 ]]
