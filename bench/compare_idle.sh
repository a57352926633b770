#!/usr/bin/env bash
# CPU use of `kova --headless` idling with its push timer running, a page
# loaded and a paused item, measured from /proc over an idle window. Goal:
# under 1% of one core. Arguments: the build folder, the window in seconds.
set -euo pipefail
build=${1:-build-release}
seconds=${2:-10}
kova="$build/kova"
work=$(mktemp -d)
pid=
cleanup() {
  exec 3>&- 2>/dev/null || true
  [[ -n $pid ]] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/library"
ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:duration=60 "$work/library/tone.mp3"
mkfifo "$work/in"
XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" "$kova" --headless --library "$work/library" \
  --audio-sink "fakesink sync=true" <"$work/in" >"$work/out" &
pid=$!
exec 3>"$work/in"
echo '{"load":true}' >&3
printf '{"post":{"fn":"loadQueue","args":["[{\\"path\\":\\"%s\\"}]",0]}}\n' "$work/library/tone.mp3" >&3
sleep 1
echo '{"post":{"fn":"pause","args":[]}}' >&3
sleep 1

# utime and stime, in clock ticks (fields 14 and 15; the name holds no space).
ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
lines() { wc -l <"$work/out"; }
start_ticks=$(ticks)
start_lines=$(lines)
start_time=$(date +%s.%N)
sleep "$seconds"
end_ticks=$(ticks)
end_lines=$(lines)
end_time=$(date +%s.%N)

exec 3>&-
wait "$pid"
pid=
# The window must have seen a loaded, paused item.
last=$(tail -n 1 "$work/out")
if ! grep -Eq 'playing[\\"]*:false' <<<"$last" || ! grep -Eq 'dur[\\"]*:[1-9]' <<<"$last"; then
  echo "the item was not loaded and paused: $last" >&2
  exit 1
fi
awk -v t0="$start_time" -v t1="$end_time" -v c0="$start_ticks" -v c1="$end_ticks" \
  -v hz="$(getconf CLK_TCK)" -v pushes=$((end_lines - start_lines)) 'BEGIN {
    wall = t1 - t0; cpu = (c1 - c0) / hz
    printf "idle headless host: %.3f s CPU in %.1f s = %.2f%% of one core (goal < 1%%), %d state pushes\n",
      cpu, wall, 100 * cpu / wall, pushes
  }'
