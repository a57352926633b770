#!/usr/bin/env python3
"""Writes a library tree for the benchmarks: FOLDERS folders (a first level of
artists, each with album folders) holding FILES media files in all, named like
a real collection (some with accents, in both Unicode forms, or in Arabic),
plus a few hidden and non-media files.

    make_library_tree.py DIR [FILES] [FOLDERS]
"""
import os
import sys

root = sys.argv[1]
files = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
folders = int(sys.argv[3]) if len(sys.argv) > 3 else 2_000

artists = max(1, round(folders ** 0.5 * 0.9))
albums_per_artist = (folders - artists) // artists
leaves = []
os.makedirs(root, exist_ok=True)
made = 0
for a in range(artists):
    artist = os.path.join(root, f"Artist {a:02d}" if a % 7 else f"Ensemble Caf\u00e9 {a:02d}")
    os.mkdir(artist)
    made += 1
    leaves.append(artist)
    for b in range(albums_per_artist):
        album = os.path.join(artist, f"Album {b:02d}" if b % 9 else f"\u0623\u0644\u0628\u0648\u0645 {b:02d}")
        os.mkdir(album)
        made += 1
        leaves.append(album)
while made < folders:
    extra = os.path.join(root, f"Singles {made}")
    os.mkdir(extra)
    leaves.append(extra)
    made += 1

extensions = ["mp3", "m4a", "flac", "mp4", "mkv", "opus"]
for i in range(files):
    folder = leaves[i % len(leaves)]
    n = i // len(leaves)
    if i % 13 == 0:
        title = f"Track {n:02d} - Cafe\u0301 de Flore"
    elif i % 17 == 0:
        title = f"\u0627\u0644\u0645\u0633\u0627\u0631 {n:02d}"
    else:
        title = f"Track {n:02d} - Song Title {i}"
    with open(os.path.join(folder, f"{title}.{extensions[i % len(extensions)]}"), "wb"):
        pass
    if i % 500 == 0:
        open(os.path.join(folder, "cover.jpg"), "wb").close()
        open(os.path.join(folder, ".hidden.mp3"), "wb").close()
