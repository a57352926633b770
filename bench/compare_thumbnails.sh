#!/usr/bin/env bash
# Video thumbnails per video, side by side in one run: made in process as Kova
# did before its helper (GStreamer started), through Kova's warm helper
# process (the descriptor passed over its socket, the picture back), against
# ffmpegthumbnailer -s 320 -t 00:00:01 -q 7 and ffmpeg's exact frame
# (ffmpeg -ss 1 -i FILE -frames:v 1 -vf scale=320:-2) as whole commands
# (hyperfine, median of RUNS). Goals: the helper within 1.1 times in process,
# and never slower than ffmpeg's exact frame. Also checks the pictures: never
# larger than the video and never empty. Then twenty pictures asked at once
# (in process, two helper processes, one helper with two threads) and the main
# loop's longest gap meanwhile.
# Argument: the build folder that holds bench/bench_thumbnails.
set -euo pipefail
build=${1:-build-release}
program="$build/bench/bench_thumbnails"
runs=${RUNS:-11}

for tool in "$program" ffmpegthumbnailer hyperfine ffmpeg ffprobe; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing" >&2
    exit 1
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
media="$work/media"
mkdir -p "$media"

make() { ffmpeg -nostdin -loglevel error -y "$@"; }
video() { echo "-f lavfi -i testsrc2=size=$1:rate=30:duration=10"; }
tone="-f lavfi -i sine=frequency=440:duration=10"
h264="-c:v libx264 -preset veryfast -pix_fmt yuv420p"
# shellcheck disable=SC2086
{
  make $(video 1920x1080) $tone $h264 -g 250 -c:a aac "$media/h264_1080p_long_gop.mp4"
  make $(video 1920x1080) $tone $h264 -g 30 -c:a aac "$media/h264_1080p_1s_gop.mp4"
  make $(video 1280x720) $tone -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -pix_fmt yuv420p \
    -c:a libopus "$media/vp9_720p.webm"
  make $(video 1920x1080) $tone $h264 -c:a aac "$media/h264_1080p.mkv"
  make $(video 1280x720) $tone $h264 -c:a aac "$media/h264_720p.mov"
  make $(video 352x288) $tone -c:v mpeg4 -c:a aac -ar 16000 "$media/mpeg4_cif.3gp"
  make $(video 200x100) $h264 "$media/h264_200x100.mp4"
}

size() { ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$1"; }

printf '%-26s %9s %9s %6s %9s %9s %6s %10s %10s\n' video "in-proc" helper ratio "ffmpegth" "ffm-exact" ratio \
  "video" "our pic"
for file in "$media"/*; do
  name=$(basename "$file")
  hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/times.json" \
    -n thumbnailer "ffmpegthumbnailer -i $file -o $work/theirs.jpg -s 320 -t 00:00:01 -q 7" \
    -n exact "ffmpeg -nostdin -loglevel error -y -ss 1 -i $file -frames:v 1 -vf scale=320:-2 $work/exact.jpg" \
    >/dev/null 2>&1
  KOVA_BENCH_MEDIA="$media" "$program" --benchmark_filter="^SideBySide/$name/" \
    --benchmark_format=json 2>/dev/null > "$work/ours.json"
  "$program" --grab "$file" "$work/ours.jpg"
  [[ -s $work/ours.jpg ]] || { echo "$name: empty picture" >&2; exit 1; }
  python3 - "$work/times.json" "$work/ours.json" "$name" "$(size "$file")" "$(size "$work/ours.jpg")" <<'PY'
import json, sys
whole = {r["command"]: r["median"] * 1000 for r in json.load(open(sys.argv[1]))["results"]}
side = json.load(open(sys.argv[2]))["benchmarks"][0]
name, shown, our_pic = sys.argv[3], sys.argv[4], sys.argv[5]
inproc, helper, ratio = side["in_process_ms"], side["helper_ms"], side["ratio"]
print(f"{name:<26} {inproc:7.1f}ms {helper:7.1f}ms {ratio:5.2f}x {whole['thumbnailer']:7.1f}ms "
      f"{whole['exact']:7.1f}ms {helper / whole['exact']:5.2f}x {shown:>10} {our_pic:>10}")
w, h = map(int, shown.split("x"))
ow, oh = map(int, our_pic.split("x"))
small = w <= 320 and h <= 320
if ow > min(w, 320) or oh > min(h, 320) or (small and (ow, oh) != (w, h)):
    sys.exit(f"{name}: our picture {our_pic} does not fit {shown}")
PY
done
echo "medians of alternating rounds; ratios: helper / in process, median of the rounds' ratios"
echo "(goal 1.1x or less); helper / ffmpeg's exact frame as a command (goal 1x or less)"

# A cache hit, and twenty pictures at once: all answered, and the main loop.
KOVA_BENCH_MEDIA="$media" "$program" --benchmark_filter='CacheHit|MainLoopStall|TwentyAtOnce' 2>/dev/null |
  grep -E 'CacheHit|MainLoopStall|TwentyAtOnce'
