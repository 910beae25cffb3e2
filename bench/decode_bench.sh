#!/usr/bin/env bash
# decode_bench.sh - decode's rows of the benchmark: the six-window layout (one 8 MiB stream among forty
# 256 KiB streams per window), the stream-rich sample, 4,000 one-stream groups; seconds, speed-up and
# peak memory per processor count, and beside them the limit: the total rebuild work divided by the
# processors or the largest single stream's rebuild, whichever is longer.
#   bash bench/decode_bench.sh BUILD_DIR [RUNS] [SAMPLE_MB] [SAMPLE_CONTAINER]
# run.sh calls it with its build and the container it made of the sample; alone, it makes its own.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: decode_bench.sh BUILD_DIR [RUNS] [SAMPLE_MB] [SAMPLE_CONTAINER]}
runs=${2:-3}
sample_mb=${3:-512}
sample=${4:-}
bin="$build/bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# timed NAME COMMAND...: runs a shell command $runs times; keeps the median seconds and the peak KiB
timed() {
  local name=$1
  shift
  : >"$work/$name.t"
  : >"$work/$name.k"
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e %M' -o "$work/$name.one" bash -c "$*"
    awk '{print $1}' "$work/$name.one" >>"$work/$name.t"
    awk '{print $2}' "$work/$name.one" >>"$work/$name.k"
  done
}
secs() { sort -g "$work/$1.t" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
peak_mib() { sort -g "$work/$1.k" | tail -n 1 | awk '{printf "%.0f", $1 / 1024}'; }
ratio() { echo "$1 / $2" | bc -l; }
max() { echo "if ($1 > $2) $1 else $2" | bc -l; }
counts() { for n in 1 2 4 8; do [ "$n" -le "$(nproc)" ] && echo "$n"; done; }

# table NAME CONTAINER: decode times on 1, 2, 4 and 8 processors, side by side, checked against 1
table() {
  local name=$1 container=$2
  "$bin/decode_sample" largest-of <"$container" >"$work/$name.largest"
  timed "$name-largest" "taskset -c 0 '$bin/lzlift' d <'$work/$name.largest' >/dev/null"
  taskset -c 0 "$bin/lzlift" d <"$container" >"$work/$name.out1"
  for n in $(counts); do
    timed "$name$n" "taskset -c 0-$((n - 1)) '$bin/lzlift' d <'$container' >/dev/null"
  done
  taskset -c 0-$(($(counts | tail -n 1) - 1)) "$bin/lzlift" d <"$container" | cmp - "$work/$name.out1"
  printf '%-8s %9s %9s %9s %11s %9s\n' "procs" "dec s" "dec x" "peak MiB" "limit s" "limit x"
  local t1 largest
  t1=$(secs "${name}1")
  largest=$(secs "$name-largest")
  for n in $(counts); do
    local limit
    limit=$(max "$(ratio "$t1" "$n")" "$largest")
    printf '%-8s %9.3f %9.2f %9s %11.3f %9.2f\n' "$n" "$(secs "$name$n")" "$(ratio "$t1" "$(secs "$name$n")")" \
      "$(peak_mib "$name$n")" "$limit" "$(ratio "$t1" "$limit")"
  done
  echo "(limit: 1-processor time / processors, or the largest stream's rebuild alone, $largest s, whichever is longer)"
}

echo "== decode: six windows, each one 8 MiB stream among forty 256 KiB streams (decode_sample windows)"
"$bin/decode_sample" windows >"$work/windows.lzl"
table windows "$work/windows.lzl"
echo "(largest group: 18 MiB of decoded bytes)"
echo

echo "== decode: stream-rich sample, ${sample_mb} MiB from lzlift-mksample --seed 1 --gap-max 65536"
if [ -z "$sample" ] || [ ! -f "$sample" ]; then
  "$bin/lzlift-mksample" --seed 1 --size $((sample_mb * 1048576)) --gap-max 65536 >"$work/sample.bin"
  "$bin/lzlift" e <"$work/sample.bin" >"$work/sample.lzl"
  rm -f "$work/sample.bin"
  sample="$work/sample.lzl"
fi
table sample "$sample"
echo

echo "== decode: 4,000 one-stream groups (decode_sample tiny)"
"$bin/decode_sample" tiny >"$work/tiny.lzl"
printf '%-8s %9s\n' "procs" "dec s"
for n in 1 $(nproc); do
  timed "tiny$n" "taskset -c 0-$((n - 1)) '$bin/lzlift' d <'$work/tiny.lzl' >/dev/null"
  printf '%-8s %9.3f\n' "$n" "$(secs "tiny$n")"
done
