#!/usr/bin/env bash
# The live library, measured on `kova --headless` over generated libraries of
# 2,000 folders (20,000 and 100,000 files): the time from a file's creation to
# the scan event reaching the page, and the CPU the program uses while idle
# with every folder watched, next to the same program on a library of one
# folder (a single watch). Argument: the build folder.
set -euo pipefail
build=$(cd "${1:-build-release}" && pwd)
kova="$build/kova"
here=$(cd "$(dirname "$0")" && pwd)
if [[ ! -x $kova ]]; then
  echo "compare_live_library: $kova is missing, skipped"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" KOVA_LIBRARY=""
python3 "$here/make_library_tree.py" "$work/small" 20000 2000
python3 "$here/make_library_tree.py" "$work/large" 100000 2000
mkdir -p "$work/one"
: >"$work/one/Track.mp3"

python3 - "$kova" "$work" <<'EOF'
import json, os, random, statistics, subprocess, sys, threading, time

kova, work = sys.argv[1], sys.argv[2]
IDLE_SECONDS = float(os.environ.get("IDLE_SECONDS", 30))
CREATIONS = int(os.environ.get("CREATIONS", 12))

class Headless:
    def __init__(self, library):
        self.process = subprocess.Popen(
            [kova, "--headless", "--library", library, "--audio-sink", "fakesink"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.scans = []
        self.lock = threading.Condition()
        threading.Thread(target=self.read, daemon=True).start()
        self.send({"load": True})
        self.send({"post": {"fn": "scanAsync", "args": [False]}})
        self.wait_scans(1, 120)

    def read(self):
        for line in self.process.stdout:
            # Only the start of a line is needed to know a scan event.
            if line.startswith(b'{"script":"window.KovaUI && window.KovaUI.onNative(') and b"scan" in line[:120]:
                with self.lock:
                    self.scans.append(time.monotonic())
                    self.lock.notify_all()

    def send(self, line):
        self.process.stdin.write((json.dumps(line) + "\n").encode())
        self.process.stdin.flush()

    def wait_scans(self, count, seconds):
        with self.lock:
            return self.lock.wait_for(lambda: len(self.scans) >= count, seconds)

    def cpu_seconds(self):
        with open(f"/proc/{self.process.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def watches(self):
        count = 0
        for fd in os.listdir(f"/proc/{self.process.pid}/fd"):
            try:
                if os.readlink(f"/proc/{self.process.pid}/fd/{fd}") == "anon_inode:inotify":
                    with open(f"/proc/{self.process.pid}/fdinfo/{fd}") as info:
                        count += sum(1 for l in info if l.startswith("inotify wd:"))
            except OSError:
                pass
        return count

    def close(self):
        self.process.stdin.close()
        self.process.wait(30)

def folders(library):
    return [root for root, dirs, _ in os.walk(library) if not os.path.basename(root).startswith(".")]

def latency(library):
    h = Headless(library)
    places = folders(library)
    times = []
    random.seed(7)
    for i in range(CREATIONS):
        time.sleep(1.6)  # past the gap between two rescans
        seen = len(h.scans)
        folder = random.choice(places)
        start = time.monotonic()
        open(os.path.join(folder, f"new {i}.mp3"), "wb").close()
        if not h.wait_scans(seen + 1, 10):
            times.append(float("inf"))
            continue
        times.append(h.scans[seen] - start)
    h.close()
    return times

def idle(library):
    h = Headless(library)
    time.sleep(2)
    before = h.cpu_seconds()
    time.sleep(IDLE_SECONDS)
    share = (h.cpu_seconds() - before) / IDLE_SECONDS * 100
    watches = h.watches()
    h.close()
    return share, watches

print("from a file's creation to the scan event at the page (goal under 1.5 s):")
for name, label in (("small", "20,000 files in 2,000 folders"), ("large", "100,000 files in 2,000 folders")):
    t = latency(os.path.join(work, name))
    print(f"  {label}: median {statistics.median(t):.2f} s, max {max(t):.2f} s over {len(t)} files")
print(f"CPU while idle (page loaded, state pushes running), {IDLE_SECONDS:.0f} s each (goal under 0.2% of a core):")
results = {}
for name, label in (("one", "1 folder"), ("small", "2,000 folders")):
    share, watches = idle(os.path.join(work, name))
    results[name] = share
    print(f"  {label}: {share:.3f}% of a core with {watches} watches")
print(f"  difference the watches make: {results['small'] - results['one']:+.3f}% of a core")
EOF
