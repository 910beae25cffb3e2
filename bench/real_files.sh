#!/usr/bin/env bash
# real_files.sh - archives made of this machine's own files (documentation, man pages, libraries and
# programs), compressed by the stand-in, with streams that no pair reproduces among them: how many of
# the keepable streams each window keeps, and what verification costs.
#   bash bench/real_files.sh [BUILD_DIR [OTHER_BUILD_DIR]]   (default build-bench; the other build, when
#   given, is measured on the same archives, side by side)
# The archives:
#   foreign-first  every window's first stream made with other options, the rest of the window at a
#                  level of codec 8 new to the run (4, 6, 3, then 4 again), 4 windows;
#   mix-25         a per-file mix of codec 8's levels (44% 8, 20% 4, 16% 6, 8% 9, 4% -2, 4% 3), a quarter
#                  of the files made with other options, 4 windows;
#   mix-25-codecs  the same mix over the four codecs;
#   all-25         every level of every codec, file by file, a quarter of the files made with other
#                  options, 4 windows;
#   all-first      every level of every codec, every window's first stream made with other options, 4
#                  windows, each its own slice of the files.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
other=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mk="$build/bin/lzlift-mksample"
window=33554432

find /usr/share/doc /usr/share/man /usr/lib /usr/bin -type f -size +2k 2>/dev/null | sort |
  python3 -c 'import random, sys; l = sys.stdin.read().split("\n")[:-1]; random.Random(5).shuffle(l); print("\n".join(l))' \
  >"$work/files"
echo "files: $(wc -l <"$work/files") of this machine's own"

# foreign-first: one window at a time, each its own slice of the files.
: >"$work/foreign-first.bin"
: >"$work/foreign-first.list"
i=0
for level in 4 6 3 4; do
  sed -n "$((1 + i * 1500)),$(((i + 1) * 1500))p" "$work/files" >"$work/slice"
  "$mk" --seed $((10 + i)) --size $window --archive --codecs 8 --levels $level --files "$work/slice" --foreign-first \
    --list >>"$work/foreign-first.bin" 2>"$work/part"
  awk -v o=$((i * window)) '{ $1 = $1 + o; print }' "$work/part" >>"$work/foreign-first.list"
  i=$((i + 1))
done
mix=8,8,8,8,8,8,8,8,8,8,8,4,4,4,4,4,6,6,6,6,9,9,-2,3
"$mk" --seed 21 --size $((4 * window)) --archive --codecs 8 --levels $mix --files "$work/files" --foreign 25 --list \
  >"$work/mix-25.bin" 2>"$work/mix-25.list"
"$mk" --seed 22 --size $((4 * window)) --archive --levels $mix --files "$work/files" --foreign 25 --list \
  >"$work/mix-25-codecs.bin" 2>"$work/mix-25-codecs.list"

"$mk" --seed 23 --size $((4 * window)) --archive --levels all --codecs all --files "$work/files" --foreign 25 --list \
  >"$work/all-25.bin" 2>"$work/all-25.list"
: >"$work/all-first.bin"
: >"$work/all-first.list"
for i in 0 1 2 3; do
  sed -n "$((6001 + i * 1500)),$((6000 + (i + 1) * 1500))p" "$work/files" >"$work/slice"
  "$mk" --seed $((30 + i)) --size $window --archive --levels all --codecs all --files "$work/slice" --foreign-first \
    --list >>"$work/all-first.bin" 2>"$work/part"
  awk -v o=$((i * window)) '{ $1 = $1 + o; print }' "$work/part" >>"$work/all-first.list"
done

for archive in foreign-first mix-25 mix-25-codecs all-25 all-first; do
  for b in "$build" $other; do
    echo "== $archive ($(wc -l <"$work/$archive.list") streams), $b"
    "$b/bin/lzlift-inspect" --json "$work/$archive.bin" >"$work/$archive.json"
    python3 bench/keepable.py "$work/$archive.list" "$work/$archive.json"
  done
done
