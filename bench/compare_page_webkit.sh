#!/usr/bin/env bash
# The real page in the real WebKitGTK view (bench/host_page.cpp) with
# generated libraries of 10,000 files in 200 folders and 100,000 files in
# 2,000 folders: the web process's main-thread CPU from a rescan's scan event
# until "All audio" is painted, scrolling that list, and the web process's
# resident memory, the large library's against the small one's. Each library
# is opened once first, so that its metadata index is made before the
# measured run. Argument: the build folder.
set -euo pipefail
build=$(cd "${1:-build-release}" && pwd)
host="$build/bench/host_page"
rounds=${ROUNDS:-5}
here=$(cd "$(dirname "$0")" && pwd)
if [[ ! -x $host ]]; then
  echo "compare_page_webkit: $host is missing, skipped"
  exit 0
fi
# A display and a session bus of its own, unless there are some.
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$build"
fi
if [[ -z ${DBUS_SESSION_BUS_ADDRESS:-} ]]; then
  exec dbus-run-session -- bash "$0" "$build"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"

declare -A listed
for size in 10000:200 100000:2000; do
  files=${size%:*}
  folders=${size#*:}
  library="$work/library-$files"
  python3 "$here/make_library_tree.py" "$library" "$files" "$folders"
  "$host" "$library" 1 >/dev/null 2>&1 || true
  echo "== $files files in $folders folders"
  result=$("$host" "$library" "$rounds" 2>/dev/null)
  echo "$result" | grep -v '^{'
  listed[$files]=$(echo "$result" | grep '^{' | sed -E 's/.*"listedKiB":([0-9]+).*/\1/')
done
awk -v small="${listed[10000]}" -v large="${listed[100000]}" 'BEGIN {
  printf "web process memory with the library listed: 100,000 files %.2f times 10,000 files\n", large / small
}'
