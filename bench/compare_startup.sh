#!/usr/bin/env bash
# From launch to the page's first script: Kova with a library of 10,000 files
# against the floor, a bare GTK window with a WebKitGTK web view loading a page
# (bench/floor_startup.cpp). Both pages note Date.now() in their first script;
# runs alternate, medians of RUNS each, plus the resident memory of each UI
# process at that moment. Argument: the build folder.
set -euo pipefail
build=$(cd "${1:-build-release}" && pwd)
kova="$build/kova"
floor="$build/bench/floor_startup"
runs=${RUNS:-9}
if [[ ! -x $kova || ! -x $floor ]]; then
  echo "compare_startup: $kova or $floor is missing, skipped"
  exit 0
fi
# A display and a session bus of its own, unless there are some.
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$build"
fi
if [[ -z ${DBUS_SESSION_BUS_ADDRESS:-} ]]; then
  exec dbus-run-session -- bash "$0" "$build"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"

library="$work/library"
for folder in $(seq -w 1 100); do
  mkdir -p "$library/Folder $folder"
  for track in $(seq -w 1 100); do
    : >"$library/Folder $folder/Track $track.mp3"
  done
done
mkdir -p "$work/ui" "$work/floor"
echo '<!doctype html><html><head><script>KovaNative.prefsSet(String(Date.now()));</script></head><body></body></html>' \
  >"$work/ui/index.html"
echo '<!doctype html><html><head><script>window.webkit.messageHandlers.floor.postMessage(String(Date.now()));</script></head><body></body></html>' \
  >"$work/floor/index.html"

now() { date +%s%3N; }

# Prints "milliseconds resident-KiB" for one start of Kova.
kova_once() {
  local stored="$XDG_CONFIG_HOME/kova/kova.ui" start pid rss at
  rm -f "$stored"
  start=$(now)
  "$kova" --library "$library" --ui "$work/ui" --audio-sink fakesink >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 1 3000); do
    [[ -s $stored ]] && break
    sleep 0.005
  done
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
  at=$(cat "$stored")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo "$((at - start)) $rss"
}

floor_once() {
  local start at rss
  start=$(now)
  read -r at rss < <("$floor" "$work/floor/index.html" 2>/dev/null)
  echo "$((at - start)) $rss"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

kova_once >/dev/null # warm the caches for both
floor_once >/dev/null
: >"$work/kova.txt"
: >"$work/floor.txt"
for _ in $(seq 1 "$runs"); do
  kova_once >>"$work/kova.txt"
  floor_once >>"$work/floor.txt"
done

kova_ms=$(cut -d' ' -f1 "$work/kova.txt" | median)
floor_ms=$(cut -d' ' -f1 "$work/floor.txt" | median)
kova_rss=$(cut -d' ' -f2 "$work/kova.txt" | median)
floor_rss=$(cut -d' ' -f2 "$work/floor.txt" | median)
echo "launch to the page's first script, median of $runs (10,000-file library for Kova):"
echo "  kova  ${kova_ms} ms   resident memory of the UI process ${kova_rss} KiB"
echo "  floor ${floor_ms} ms   resident memory of the UI process ${floor_rss} KiB"
# Each Kova run against the floor run right after it: on a busy machine the
# pair shares its load, so the median of these ratios is the steadier figure.
paired=$(paste -d' ' "$work/kova.txt" "$work/floor.txt" | awk '{ print $1 / $3 }' | median)
awk -v k="$kova_ms" -v f="$floor_ms" -v kr="$kova_rss" -v fr="$floor_rss" -v p="$paired" \
  'BEGIN { printf "ratio kova / floor: time %.2f (of medians) %.2f (median of pairs), goal at most 1.20; memory %.2f\n", k / f, p, kr / fr }'
