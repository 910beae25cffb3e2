#!/usr/bin/env bash
# demo.sh - builds the program and shows what it is for on a built-in sample: a stream-rich file from
# lzlift-mksample goes through `lzlift e`, both are compressed with xz and zstd, `lzlift d` restores
# the sample, and it is compared byte for byte.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
bin=build/bin

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin/lzlift-mksample" --seed 1 --size 24000000 >"$work/sample.bin"
"$bin/lzlift" e <"$work/sample.bin" >"$work/sample.lzl"
"$bin/lzlift" d <"$work/sample.lzl" >"$work/restored.bin"
cmp "$work/sample.bin" "$work/restored.bin"
for f in sample.bin sample.lzl; do
  xz -q -6 -T0 -c "$work/$f" >"$work/$f.xz"
  zstd -q -19 --long=27 -T0 -c "$work/$f" >"$work/$f.zst"
done
size() { stat -c %s "$1"; }
echo "A 24 MB sample full of streams compressed by the stand-in codec, with filler around them:"
echo
printf '%-34s %14s %14s\n' "" "sample" "lzlift e"
printf '%-34s %14d %14d\n' "as it is" "$(size "$work/sample.bin")" "$(size "$work/sample.lzl")"
printf '%-34s %14d %14d\n' "xz -6" "$(size "$work/sample.bin.xz")" "$(size "$work/sample.lzl.xz")"
printf '%-34s %14d %14d\n' "zstd -19 --long" "$(size "$work/sample.bin.zst")" "$(size "$work/sample.lzl.zst")"
echo
"$bin/lzlift-inspect" "$work/sample.bin" | tail -n 5 | head -n 3
echo "lzlift d restored the sample byte for byte."
