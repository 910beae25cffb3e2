#!/usr/bin/env bash
# twice.sh - an archive that holds every stream twice against the same archive holding each once:
# what verification costs (level-8 equivalents, from lzlift-inspect) and what is kept. The archive is
# made of this machine's own files (as bench/real_files.sh makes them), with codec 8's per-file mix of
# levels; the second copy of the archive follows the first, so each copy is a window or more away.
#   bash bench/twice.sh [BUILD_DIR [SIZE [FOREIGN_PERCENT]]]   (default build-bench, 40 MiB, 0)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
size=${2:-41943040}
foreign=${3:-0}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
find /usr/share/doc /usr/share/man /usr/lib /usr/bin -type f -size +2k 2>/dev/null | sort |
  python3 -c 'import random, sys; l = sys.stdin.read().split("\n")[:-1]; random.Random(7).shuffle(l); print("\n".join(l))' \
  >"$work/files"
mix=8,8,8,8,8,8,8,8,8,8,8,4,4,4,4,4,6,6,6,6,9,9,-2,3
"$build/bin/lzlift-mksample" --seed 31 --size "$size" --archive --codecs 8 --levels $mix --files "$work/files" \
  --foreign "$foreign" --list >"$work/once.bin" 2>"$work/once.list"
cat "$work/once.bin" "$work/once.bin" >"$work/twice.bin"
length=$(stat -c %s "$work/once.bin")
{ cat "$work/once.list"; awk -v o="$length" '{ $1 = $1 + o; print }' "$work/once.list"; } >"$work/twice.list"
for archive in once twice; do
  echo "== $archive ($(wc -l <"$work/$archive.list") streams, $(stat -c %s "$work/$archive.bin") bytes)"
  "$build/bin/lzlift-inspect" --json "$work/$archive.bin" >"$work/$archive.json"
  python3 bench/keepable.py "$work/$archive.list" "$work/$archive.json" | tail -2
done
