#!/usr/bin/env bash
# demo.sh - builds the program and shows what it is for on a sample laid out like a game archive: the
# sample from lzlift-mksample --archive goes through `lzlift e`, both are compressed with xz and zstd,
# the xz file is turned back into the sample with `xz -d | lzlift d` and compared byte for byte. It
# prints the sizes, the share of the sample that encode replaced, the gain and the time of each step.
#
# In the source tree (scripts/demo.sh) it builds what it runs first, saying what it builds. Installed
# by the lzlift-standin package (/usr/share/lzlift-standin/demo.sh), it runs the installed programs
# with the stand-in library beside them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -f "$here/../CMakeLists.txt" ] && [ -d "$here/../src/driver" ]; then
  cd "$here/.."
  bash scripts/install_deps.sh
  echo "Building lzlift, lzlift-inspect, lzlift-mksample and the stand-in codec library in build/"
  echo "(a first build compiles about 60 files and takes a minute or so; later runs only what changed):"
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  # Ninja's own lines, one per file compiled or program linked, as they come.
  cmake --build build -j "$(nproc)" --target lzlift lzlift-inspect lzlift-mksample standin_library |
    sed -un 's#^\[\([0-9]*/[0-9]*\)\] \(Building CXX object\|Linking CXX [a-z ]*\) \(.*\)#  [\1] \2 \3#p'
  echo
  bin=build/bin
else
  bin=$(dirname "$(command -v lzlift-mksample || echo /usr/bin/lzlift-mksample)")
  missing=()
  for program in "$bin/lzlift" "$bin/lzlift-inspect" "$bin/lzlift-mksample" xz zstd bc; do
    command -v "$program" >/dev/null || missing+=("$program")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "demo.sh: not found: ${missing[*]} (the packages lzlift and lzlift-standin, xz-utils, zstd and bc)" >&2
    exit 1
  fi
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sample_bytes=24000000

steps=()
# timed LABEL COMMAND: runs COMMAND (a shell text, redirections included) and keeps its time.
timed() {
  local label=$1 start end
  start=$(date +%s.%N)
  eval "$2"
  end=$(date +%s.%N)
  steps+=("$(printf '  %-40s %7.2f s' "$label" "$(echo "$end - $start" | bc)")")
}

timed "lzlift-mksample --archive" \
  '"$bin/lzlift-mksample" --seed 1 --size "$sample_bytes" --archive --list >"$work/sample.pak" 2>"$work/streams.txt"'
timed "lzlift e" '"$bin/lzlift" e <"$work/sample.pak" >"$work/sample.lzl"'
timed "xz -6 of the sample" 'xz -q -6 -T0 -c "$work/sample.pak" >"$work/sample.pak.xz"'
timed "xz -6 after lzlift e" 'xz -q -6 -T0 -c "$work/sample.lzl" >"$work/sample.lzl.xz"'
timed "zstd -12 --long of the sample" 'zstd -q -12 --long=27 -T0 -c "$work/sample.pak" >"$work/sample.pak.zst"'
timed "zstd -12 --long after lzlift e" 'zstd -q -12 --long=27 -T0 -c "$work/sample.lzl" >"$work/sample.lzl.zst"'
timed "xz -dc | lzlift d" 'xz -dc "$work/sample.lzl.xz" | "$bin/lzlift" d >"$work/restored.pak"'
cmp "$work/sample.pak" "$work/restored.pak"

# What encode did with each stream, from the encoder's own report.
"$bin/lzlift-inspect" --json "$work/sample.pak" >"$work/report.json"
# field NAME: the value of "NAME" in a JSON record of one line.
read -r kept kept_compressed kept_decoded < <(awk '
  function field(name,   rest) { rest = substr($0, index($0, "\"" name "\":") + length(name) + 3); return rest + 0 }
  /"type":"stream"/ && /"outcome":"kept"/ { n++; c += field("compressed"); d += field("decoded") }
  END { printf "%d %d %d\n", n, c, d }' "$work/report.json")
placed=$(wc -l <"$work/streams.txt")

size() { stat -c %s "$1"; }
percent() { echo "scale=1; 100 * $1 / $2" | bc; }
smaller() { echo "scale=1; 100 - 100 * $2 / $1" | bc; }
row() {
  printf '%-24s %14d %14d %10s\n' "$1" "$(size "$2")" "$(size "$3")" "$4"
}

echo "A $((sample_bytes / 1000000)) MB sample laid out like a game archive: $placed entries, each a short header"
echo "and a stream of one of the stand-in's four codecs (8, 9, 11, 13, alike), made at the levels of a"
echo "packaging run: mostly 3 and 4, some 6 to 8, a few hyperfast."
echo
echo "lzlift e kept $kept of the $placed streams: they cover $kept_compressed of the sample's $sample_bytes"
echo "bytes ($(percent "$kept_compressed" "$sample_bytes")% of it), replaced by $kept_decoded decoded bytes."
echo "Streams kept per codec:"
awk -F'"codec":' '/"outcome":"kept"/ { split($2, v, ","); n[v[1]]++ }
  END { for (c = 8; c <= 13; c++) if (n[c] > 0) printf "  codec %2d: %d\n", c, n[c] }' "$work/report.json"
echo "Streams kept per level (the level that reproduced each, found by compressing and comparing):"
awk -F'"level":' '/"outcome":"kept"/ { split($2, v, ","); n[v[1]]++ }
  END { for (l = -4; l <= 9; l++) if (n[l] > 0) printf "  level %2d: %d\n", l, n[l] }' "$work/report.json"
echo
printf '%-24s %14s %14s %10s\n' "" "sample" "lzlift e" "gain"
row "as it is" "$work/sample.pak" "$work/sample.lzl" ""
row "xz -6" "$work/sample.pak.xz" "$work/sample.lzl.xz" \
  "$(smaller "$(size "$work/sample.pak.xz")" "$(size "$work/sample.lzl.xz")")%"
row "zstd -12 --long" "$work/sample.pak.zst" "$work/sample.lzl.zst" \
  "$(smaller "$(size "$work/sample.pak.zst")" "$(size "$work/sample.lzl.zst")")%"
echo
echo "Time of each step ($(nproc) logical processors):"
printf '%s\n' "${steps[@]}"
echo
echo "xz -dc | lzlift d restored the sample byte for byte. lzlift-inspect lists the container:"
"$bin/lzlift-inspect" "$work/sample.lzl" | sed "s|^$work/||"
