#!/bin/sh
# standin_ratio.sh - prints the stand-in's level-8 compression ratio beside lz4's default level on
# the same text-like data. Usage: bench/standin_ratio.sh BUILD_DIR [BYTES]
set -eu
build=${1:?usage: standin_ratio.sh BUILD_DIR [BYTES]}
bytes=${2:-33554432}
mksample="$build/bin/lzlift-mksample"
standin=$("$mksample" --seed 1 --size "$bytes" --plain text --one-stream | wc -c)
lz4size=$("$mksample" --seed 1 --size "$bytes" --plain text | lz4 -c | wc -c)
awk -v n="$bytes" -v s="$standin" -v l="$lz4size" 'BEGIN {
  printf "text-like data, %d bytes\n", n
  printf "stand-in level 8: %10d bytes, ratio %.3f\n", s, n / s
  printf "lz4 default:      %10d bytes, ratio %.3f\n", l, n / l
}'
