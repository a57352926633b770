#!/usr/bin/env bash
# Runs every test of the project. Arguments: the normal, sanitizer, fuzzer and
# package build folders.
set -euo pipefail
build=${1:-build}
asan=${2:-build-asan}
fuzz=${3:-build-fuzz}
package=${4:-build-package}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# Tests with a display and a session bus of their own.
with_session() {
  xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- "$@"
}

echo "== tests (${build})"
with_session ctest --test-dir "$build" --output-on-failure -j2

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer (${asan})"
with_session env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions="$root/tests/lsan.supp" \
  ctest --test-dir "$asan" --output-on-failure -j2 -LE display

echo "== fuzzers, bounded runs (${fuzz})"
bash fuzz/run.sh "$fuzz" short

echo "== page tests"
bash tests/page/run.sh "$build"

echo "== Debian package (${package})"
bash tests/package/check.sh "$package"
