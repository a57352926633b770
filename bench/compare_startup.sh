#!/usr/bin/env bash
# From launch to the page's first script: Kova with libraries of 1, 10,000 and
# (with LARGE=1) 100,000 files against the floor, a bare GTK window with a
# WebKitGTK web view loading a page (bench/floor_startup.cpp). Both pages note
# Date.now() in their first script. Runs are interleaved (Kova with each
# library, then the floor) so that the pairs share the machine's load; the
# ratios are medians of the pairs. Also the resident memory of the UI process
# and of the web process at that moment. Argument: the build folder.
set -euo pipefail
build=$(cd "${1:-build-release}" && pwd)
kova="$build/kova"
floor="$build/bench/floor_startup"
runs=${RUNS:-9}
here=$(cd "$(dirname "$0")" && pwd)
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

# The libraries: one file; 10,000 files in 100 folders; 100,000 in 2,000.
mkdir -p "$work/one"
: >"$work/one/Track.mp3"
for folder in $(seq -w 1 100); do
  mkdir -p "$work/ten/Folder $folder"
  for track in $(seq -w 1 100); do
    : >"$work/ten/Folder $folder/Track $track.mp3"
  done
done
libraries=(one ten)
if [[ ${LARGE:-0} == 1 ]]; then
  python3 "$here/make_library_tree.py" "$work/large" 100000 2000
  libraries+=(large)
fi

mkdir -p "$work/ui" "$work/floor"
echo '<!doctype html><html><head><script>KovaNative.prefsSet(String(Date.now()));</script></head><body></body></html>' \
  >"$work/ui/index.html"
echo '<!doctype html><html><head><script>window.webkit.messageHandlers.floor.postMessage(String(Date.now()));</script></head><body></body></html>' \
  >"$work/floor/index.html"

now() { date +%s%3N; }

# The resident KiB of the web process below `pid` (through the sandbox's
# processes), 0 when there is none.
web_rss() {
  local pid=$1 child
  for child in $(pgrep -P "$pid" || true); do
    if [[ $(cat "/proc/$child/comm" 2>/dev/null) == WebKitWebProces* ]]; then
      awk '/^VmRSS:/ { print $2 }' "/proc/$child/status"
      return
    fi
    local found
    found=$(web_rss "$child")
    if [[ $found != 0 ]]; then
      echo "$found"
      return
    fi
  done
  echo 0
}

# Prints "milliseconds ui-KiB web-KiB" for one start of Kova on library $1.
kova_once() {
  local stored="$XDG_CONFIG_HOME/kova/kova.ui" start pid rss web at
  rm -f "$stored"
  start=$(now)
  "$kova" --library "$work/$1" --ui "$work/ui" --audio-sink fakesink >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 1 6000); do
    [[ -s $stored ]] && break
    sleep 0.005
  done
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
  web=$(web_rss "$pid")
  at=$(cat "$stored")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  settle
  echo "$((at - start)) $rss $web"
}

# The same for the floor, which prints its time and memory and then waits.
floor_once() {
  local start pid at rss web out="$work/floor.out"
  : >"$out"
  start=$(now)
  "$floor" "$work/floor/index.html" >"$out" 2>/dev/null &
  pid=$!
  for _ in $(seq 1 6000); do
    [[ -s $out ]] && break
    sleep 0.005
  done
  web=$(web_rss "$pid")
  read -r at rss <"$out"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  settle
  echo "$((at - start)) $rss $web"
}

# Waits until the web and network processes of the run before have gone
# (killing the UI process leaves them to wind down for a moment), so that
# every launch starts on an idle machine.
settle() {
  for _ in $(seq 1 500); do
    pgrep -f 'WebKitWebProcess|WebKitNetworkProcess' >/dev/null || return 0
    sleep 0.01
  done
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Warm the caches (and the page's compiled rules) for both.
for library in "${libraries[@]}"; do kova_once "$library" >/dev/null; done
floor_once >/dev/null
: >"$work/floor.txt"
for library in "${libraries[@]}"; do : >"$work/$library.txt"; done
for _ in $(seq 1 "$runs"); do
  for library in "${libraries[@]}"; do
    kova_once "$library" >>"$work/$library.txt"
    floor_once >>"$work/floor.txt"
  done
done

declare -A label=([one]="1 file" [ten]="10,000 files" [large]="100,000 files in 2,000 folders")
declare -A goal=([one]="1.05" [ten]="1.15" [large]="1.30")
echo "launch to the page's first script, medians of $runs interleaved runs:"
printf '  %-32s %8s %10s %9s %9s %10s %8s\n' "" "time ms" "vs floor" "(goal)" "UI MiB" "web MiB" "web vs floor"
floor_ms=$(cut -d' ' -f1 "$work/floor.txt" | median)
floor_rss=$(cut -d' ' -f2 "$work/floor.txt" | median)
floor_web=$(cut -d' ' -f3 "$work/floor.txt" | median)
for library in "${libraries[@]}"; do
  # Each Kova run against the floor run right after it; the floor runs
  # after each library in turn, so every library has its own pairs.
  paired=$(paste -d' ' "$work/$library.txt" \
    <(awk -v n="${#libraries[@]}" -v i="$(printf '%s\n' "${libraries[@]}" | grep -nx "$library" | cut -d: -f1)" \
      '(NR - 1) % n == i - 1' "$work/floor.txt") | awk '{ print $1 / $4 }' | median)
  ms=$(cut -d' ' -f1 "$work/$library.txt" | median)
  rss=$(cut -d' ' -f2 "$work/$library.txt" | median)
  web=$(cut -d' ' -f3 "$work/$library.txt" | median)
  awk -v l="Kova, ${label[$library]}" -v ms="$ms" -v p="$paired" -v g="${goal[$library]}" -v r="$rss" -v w="$web" -v fw="$floor_web" \
    'BEGIN { printf "  %-32s %8d %10.2f %9s %9.1f %10.1f %8.2f\n", l, ms, p, "(" g ")", r / 1024, w / 1024, (fw > 0 ? w / fw : 0) }'
done
awk -v ms="$floor_ms" -v r="$floor_rss" -v w="$floor_web" \
  'BEGIN { printf "  %-32s %8d %10s %9s %9.1f %10.1f\n", "floor (GTK + WebKitGTK)", ms, "", "", r / 1024, w / 1024 }'
