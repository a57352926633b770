#!/usr/bin/env bash
# Checks the Debian package that `make package` built in the given folder:
# its desktop entry and AppStream description validate, lintian finds no
# error (its warnings are listed), and the program unpacked with dpkg -x into
# a temporary root runs from there: a window with the installed page, thumbnails
# of the library's videos, the MPRIS name, and a probe page that fetches a kova
# media URL, plays it through the installed web-process extension and loads a
# thumbnail. Nothing of the build or source tree may be needed.
set -euo pipefail
build=$(cd "${1:-build-package}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

# A display and a session bus of its own, unless there are some.
if [[ -z ${DISPLAY:-} ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$build"
fi
if [[ -z ${DBUS_SESSION_BUS_ADDRESS:-} ]]; then
  exec dbus-run-session -- bash "$0" "$build"
fi

shopt -s nullglob
debs=("$build"/kova_*.deb)
if ((${#debs[@]} != 1)); then
  echo "FAIL: expected one kova_*.deb in $build, found ${#debs[@]}"
  exit 1
fi
deb=${debs[0]}
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

echo "== $(basename "$deb")"
dpkg-deb --field "$deb" Package Version Architecture Depends Recommends

echo "== lintian"
lintian --tag-display-limit 0 --info "$deb" >"$work/lintian.txt" 2>&1 || true
sed 's/^/  /' "$work/lintian.txt"
errors=$(grep -c '^E: ' "$work/lintian.txt" || true)
warnings=$(grep -c '^W: ' "$work/lintian.txt" || true)
if ((errors == 0)); then pass "lintian: no errors ($warnings warnings)"; else fail "lintian: $errors errors"; fi

root="$work/root"
dpkg -x "$deb" "$root"
program="$root/usr/bin/kova"
[[ -x $program ]] && pass "program unpacked" || fail "no $program"

echo "== desktop entry and AppStream description"
entry="$root/usr/share/applications/org.kova.Player.desktop"
metainfo="$root/usr/share/metainfo/org.kova.Player.metainfo.xml"
if desktop-file-validate "$entry"; then pass "desktop-file-validate"; else fail "desktop-file-validate"; fi
appstreamcli validate --no-net --explain "$metainfo" >"$work/appstream.txt" 2>&1 || true
sed 's/^/  /' "$work/appstream.txt"
if grep -q '^E: ' "$work/appstream.txt"; then fail "appstreamcli validate: errors"; else pass "appstreamcli validate: no errors"; fi
version=$(dpkg-deb --field "$deb" Version)
grep -q "release version=\"$version\"" "$metainfo" && pass "metainfo names version $version" ||
  fail "metainfo does not name version $version"
[[ -f $root/usr/share/icons/hicolor/scalable/apps/org.kova.Player.svg ]] && pass "icon" || fail "no icon"

echo "== the unpacked program"
# Its own XDG folders; the build and source trees are out of reach by name.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache" \
  XDG_DATA_HOME="$work/home/data" KOVA_LIBRARY=""
mkdir -p "$HOME"
library="$work/library"
mkdir -p "$library"
ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440 -t 3 \
  -pix_fmt yuv420p -c:v libx264 -c:a aac -shortest "$library/clip.mp4"
ffmpeg -v error -f lavfi -i sine=frequency=660 -t 3 "$library/tone.mp3"

wait_for() { # seconds, then a command that must succeed
  local until=$((SECONDS + $1))
  shift
  while ((SECONDS < until)); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}
has_thumbnail() { compgen -G "$library/.thumbs/*.jpg" >/dev/null; }
has_window() { xwininfo -root -tree 2>/dev/null | grep -q '"Kova"'; }
has_mpris() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.mpris.MediaPlayer2.kova 2>/dev/null | grep -q true
}

# The installed page: its listing of the library shows the video with its
# thumbnail, which the program makes and caches.
"$program" --library "$library" >"$work/run1.log" 2>&1 &
pids+=($!)
wait_for 60 has_window && pass "window shown" || fail "no window"
wait_for 60 has_mpris && pass "MPRIS name org.mpris.MediaPlayer2.kova owned" || fail "no MPRIS name"
wait_for 60 has_thumbnail && pass "installed page asked for a thumbnail; it was made" ||
  fail "no thumbnail made for the installed page"
# Ended, so that the next run is a first instance and not handed over to this one.
kill "${pids[-1]}"
wait "${pids[-1]}" 2>/dev/null || true

# A probe page run by the unpacked program: a media fetch with a range, page
# audio played through the installed extension, and a thumbnail image.
rm -rf "$library/.thumbs"
mkdir -p "$work/probe"
cp "$here/probe.js" "$work/probe/"
cp "$here/probe.html" "$work/probe/index.html"
"$program" --library "$library" --ui "$work/probe" >"$work/run2.log" 2>&1 &
pids+=($!)
result="$XDG_CONFIG_HOME/kova/kova.ui"
wait_for 90 test -s "$result" || true
echo "  probe: $(cat "$result" 2>/dev/null || echo none)"
for check in fetch audio thumbnail; do
  if grep -q "\"$check\":\"ok\"" "$result" 2>/dev/null; then pass "probe: $check"; else fail "probe: $check"; fi
done
kill "${pids[-1]}"
wait "${pids[-1]}" 2>/dev/null || true

# Nothing the program printed may point into the build or source tree.
if grep -n -e "$build" -e "$(cd "$here/../.." && pwd)" "$work"/run*.log; then
  fail "the unpacked program looked into the build or source tree"
fi
if ((failures > 0)); then
  echo "== package checks: $failures failed; program output:"
  sed 's/^/  /' "$work"/run*.log
  exit 1
fi
echo "== package checks passed"
