#!/usr/bin/env bash
# Page media elements on kova URLs against the same files on file:// URLs, in
# one web view: time to loadedmetadata and from a seek to seeked, for a
# 300-second H.264 mp4 with its index at the end, a VP9 WebM and an mp3.
# Goal: kova within 1.5 times file://. Arguments: the build folder, rounds.
set -euo pipefail
build=${1:-build-release}
rounds=${2:-7}
host="$build/bench/host_media"
if [[ ! -x $host ]]; then
  echo "compare_media: $host is missing (built with the application), skipped"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
media="$work/media"
mkdir -p "$media" "$work/home"

picture=(-f lavfi -i testsrc=size=160x90:rate=5:duration=300 -f lavfi -i sine=frequency=440:duration=300)
encode() { ffmpeg -nostdin -loglevel error -y "$@"; }
# No +faststart: the mp4's index is written after its samples.
encode "${picture[@]}" -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac -b:a 32k "$media/clip.mp4"
encode "${picture[@]}" -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -pix_fmt yuv420p -g 25 \
  -c:a libopus -b:a 32k "$media/clip.webm"
encode -f lavfi -i sine=frequency=440:duration=300 -c:a libmp3lame -b:a 64k "$media/song.mp3"

run=("$host" "$media" "$rounds" clip.mp4 clip.webm song.mp3)
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  run=(xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- "${run[@]}")
fi
# WebKit keeps its caches and data in the run's own folders.
XDG_CACHE_HOME="$work/home/cache" XDG_DATA_HOME="$work/home/data" \
  XDG_CONFIG_HOME="$work/home/config" "${run[@]}" 2> >(grep -v -E '^(ALSA|AL lib|dbus-daemon)' >&2)
