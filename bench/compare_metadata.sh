#!/usr/bin/env bash
# The metadata index side by side with its floors, on a generated library of
# FILES (10,000) tagged files, MP3, M4A and FLAC, a third of them with an
# embedded cover of about 500 KB (its own per album), with a warm file cache:
#  - a cold index against a bare TagLib loop reading the same fields and
#    pictures (goal: at most 1.3 times the loop on as many threads), with the
#    main loop's longest stall while it fills (goal: under 20 ms) and the
#    database size;
#  - a warm start (nothing changed): what the index's check adds to the rescan
#    (goal: at most 10%), reading no file;
#  - the launch to the page's first script with a full index against one with
#    an empty cache (goal: the same within noise).
# Argument: the build folder.
set -euo pipefail
build=$(cd "${1:-build-release}" && pwd)
program="$build/bench/bench_metadata"
maker="$build/bench/make_tagged_library"
kova="$build/kova"
files=${METADATA_FILES:-10000}
for tool in "$program" "$maker" ffmpeg; do
  if ! command -v "$tool" >/dev/null; then
    echo "compare_metadata: $tool is missing, skipped"
    exit 0
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/templates"
for format in "mp3 -c:a libmp3lame -b:a 128k" "m4a -c:a aac -b:a 128k" "flac -c:a flac"; do
  # shellcheck disable=SC2086
  ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:duration=5 \
    -map_metadata -1 ${format#* } "$work/templates/t.${format%% *}"
done
library="$work/Kova"
"$maker" "$library" "$files" "$work/templates"
echo "library: $(du -sh "$library" | cut -f1) in $(find "$library" -type d | wc -l) folders"
# A warm file cache: every byte read once before anything is measured, and
# the gigabytes just written on disk, so that their write-back does not run
# under the measurements.
sync
find "$library" -type f -exec cat {} + >/dev/null

cache="$work/cache"
"$program" cold "$library" "$cache/kova" "${COLD_RUNS:-3}"
"$program" warm "$library" "$cache/kova" "${WARM_RUNS:-11}"

# The launch, with a full index and with an empty cache, runs alternating.
if [[ ! -x $kova ]]; then
  echo "no $kova: launch not measured"
  exit 0
fi
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  echo "no display: launch not measured (run under xvfb-run and dbus-run-session)"
  exit 0
fi
runs=${LAUNCH_RUNS:-9}
mkdir -p "$work/ui" "$work/empty/kova"
# The page notes the time in its first script, then asks for the scan that
# sets the index going, as Kova's page does once it has started.
echo '<!doctype html><html><head><script>KovaNative.prefsSet(String(Date.now()));
KovaNative.scanAsync();</script></head><body></body></html>' >"$work/ui/index.html"
now() { date +%s%3N; }
# Prints the milliseconds from launch to the first script for one start.
launch_once() {
  local caches=$1 stored="$work/config/kova/kova.ui" start pid at
  rm -f "$stored"
  start=$(now)
  XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$caches" \
    "$kova" --library "$library" --ui "$work/ui" --audio-sink fakesink >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 1 3000); do
    [[ -s $stored ]] && break
    sleep 0.005
  done
  at=$(cat "$stored")
  # Long enough for the index to send what it knows.
  sleep 1
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo "$((at - start))"
}
empty_once() {
  # Only the index goes: WebKit's compiled page rules stay, as in the full cache.
  rm -rf "$work/empty/kova/index.sqlite"* "$work/empty/kova/art"
  launch_once "$work/empty"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
launch_once "$cache" >/dev/null
empty_once >/dev/null
: >"$work/full.txt"
: >"$work/none.txt"
for _ in $(seq 1 "$runs"); do
  launch_once "$cache" >>"$work/full.txt"
  empty_once >>"$work/none.txt"
done
full=$(median <"$work/full.txt")
none=$(median <"$work/none.txt")
paired=$(paste -d' ' "$work/full.txt" "$work/none.txt" | awk '{ print $1 / $2 }' | median)
echo "launch to the page's first script, median of $runs:"
echo "  full index  ${full} ms"
echo "  empty cache ${none} ms"
awk -v f="$full" -v n="$none" -v p="$paired" \
  'BEGIN { printf "  ratio full / empty: %.2f (of medians) %.2f (median of pairs); goal 1.00 within noise\n", f / n, p }'
