#!/usr/bin/env bash
# Video thumbnails against ffmpegthumbnailer -s 320 -t 00:00:01 -q 7 on the
# same files, each video measured side by side in one hyperfine run (median of
# RUNS). Ours as a whole process (bench_thumbnails --grab: GStreamer start-up
# included) and, as the program runs it, in process with GStreamer started.
# Goal: at most 0.8x its time on each file. Also checks the pictures: ours
# never larger than the video and never empty.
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

printf '%-26s %9s %9s %6s %9s %6s %10s %10s %10s\n' video "theirs" "ours" ratio "in-proc" ratio \
  "video" "their pic" "our pic"
for file in "$media"/*; do
  name=$(basename "$file")
  hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/times.json" \
    -n theirs "ffmpegthumbnailer -i $file -o $work/theirs.jpg -s 320 -t 00:00:01 -q 7" \
    -n ours "$program --grab $file $work/ours.jpg" >/dev/null 2>&1
  inproc=$(KOVA_BENCH_MEDIA="$media" "$program" --benchmark_filter="Generate/$name/" \
    --benchmark_format=json 2>/dev/null |
    python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["real_time"])')
  [[ -s $work/ours.jpg ]] || { echo "$name: empty picture" >&2; exit 1; }
  python3 - "$work/times.json" "$name" "$inproc" "$(size "$file")" "$(size "$work/theirs.jpg")" \
    "$(size "$work/ours.jpg")" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
theirs = results["theirs"]["median"] * 1000
ours = results["ours"]["median"] * 1000
inproc = float(sys.argv[3])
name, shown, their_pic, our_pic = sys.argv[2], sys.argv[4], sys.argv[5], sys.argv[6]
print(f"{name:<26} {theirs:7.1f}ms {ours:7.1f}ms {ours / theirs:5.2f}x {inproc:7.1f}ms "
      f"{inproc / theirs:5.2f}x {shown:>10} {their_pic:>10} {our_pic:>10}")
w, h = map(int, shown.split("x"))
ow, oh = map(int, our_pic.split("x"))
small = w <= 320 and h <= 320
if ow > min(w, 320) or oh > min(h, 320) or (small and (ow, oh) != (w, h)):
    sys.exit(f"{name}: our picture {our_pic} does not fit {shown}")
PY
done
echo "ratios: ours / ffmpegthumbnailer, medians of $runs runs; goal 0.8x or less"

# A cache hit and the main loop while ten thumbnails are made at once.
KOVA_BENCH_MEDIA="$media" "$program" --benchmark_filter='CacheHit|MainLoopStall' 2>/dev/null |
  grep -E 'CacheHit|MainLoopStall'
