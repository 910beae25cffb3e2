#!/usr/bin/env bash
# decode_bench.sh - decode's rows of the benchmark: the six-window layout (one 8 MiB stream among forty
# 256 KiB streams per window), the stream-rich sample, 4,000 one-stream groups; seconds, speed-up,
# processor seconds and peak memory on 1, 2, 4, 8 and all processors, and beside them the limit (the
# total rebuild work divided by the processors or the largest single stream's rebuild, whichever is
# longer) and decode's memory budget.
#   bash bench/decode_bench.sh BUILD_DIR [RUNS] [SAMPLE_MB] [SAMPLE_CONTAINER]
# run.sh calls it with its build and the container it made of the sample; alone, it makes its own.
# DECODE_TABLES (default "windows sample tiny") chooses the tables; DECODE_SAMPLE_SEED (default 1) the
# sample's seed; LZLIFT_STANDIN_COST=vendor in the environment gives the stand-in the vendor's costs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: decode_bench.sh BUILD_DIR [RUNS] [SAMPLE_MB] [SAMPLE_CONTAINER]}
runs=${2:-3}
sample_mb=${3:-512}
sample=${4:-}
bin="$build/bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. bench/common.sh
# quot A B: A / B unrounded (the table formats it)
quot() { echo "$1 / $2" | bc -l; }
max() { echo "if ($1 > $2) $1 else $2" | bc -l; }
# DECODE_FIRST_CPU (default 0): the runs on n processors are pinned to it and the n - 1 after it, so
# that on a shared machine they can keep off processors that other work holds
first=${DECODE_FIRST_CPU:-0}
cpus() { echo "$first-$((first + $1 - 1))"; }
# every processor from $first on, when they are more than 8
counts() {
  local n all=$(($(nproc) - first))
  for n in 1 2 4 8; do [ "$n" -le "$all" ] && echo "$n"; done
  [ "$all" -gt 8 ] && echo "$all"
  return 0
}
seed=${DECODE_SAMPLE_SEED:-1}
tables=${DECODE_TABLES:-windows sample tiny}
wanted() { [[ " $tables " == *" $1 "* ]]; }
# decode's default memory budget: 4 GiB, or half the physical memory below 8 GiB (at least 256 MiB)
budget_mib=$(awk '/^MemTotal:/ {m = $2 / 1024; b = m < 8192 ? m / 2 : 4096; if (b < 256) b = 256; printf "%.0f", b}' /proc/meminfo)
# table NAME CONTAINER: decode times on each count of processors, the counts taking turns in each
# round so that a busy spell of the machine falls on all of them; the output checked against 1's
table() {
  local name=$1 container=$2 n round
  "$bin/decode_sample" largest-of <"$container" >"$work/$name.largest" 2>"$work/$name.sizes"
  taskset -c "$(cpus 1)" "$bin/lzlift" d <"$container" >"$work/$name.out1"
  for n in $(counts) largest; do fresh "$name$n"; done
  for round in $(seq "$runs"); do
    once "${name}largest" "taskset -c $(cpus 1) '$bin/lzlift' d <'$work/$name.largest' >/dev/null"
    for n in $(counts); do
      once "$name$n" "taskset -c $(cpus "$n") '$bin/lzlift' d <'$container' >/dev/null"
    done
  done
  taskset -c "$(cpus "$(counts | tail -n 1)")" "$bin/lzlift" d <"$container" | cmp - "$work/$name.out1"
  local t1 largest group stream
  t1=$(secs "${name}1")
  largest=$(secs "${name}largest")
  read -r group stream <"$work/$name.sizes"
  printf '%-6s %8s %7s %7s %9s %9s %8s %10s\n' "procs" "dec s" "dec x" "cpu s" "limit s" "limit x" "peak MiB" "budget MiB"
  for n in $(counts); do
    local limit
    limit=$(max "$(quot "$t1" "$n")" "$largest")
    printf '%-6s %8.3f %7.2f %7.2f %9.3f %9.2f %8s %10s\n' "$n" "$(secs "$name$n")" "$(quot "$t1" "$(secs "$name$n")")" \
      "$(cpu_secs "$name$n")" "$limit" "$(quot "$t1" "$limit")" "$(peak_mib "$name$n")" "$budget_mib"
  done
  echo "(limit: the 1-processor time / processors, or the largest stream's rebuild alone, $largest s, whichever is longer;"
  echo " cpu: processor seconds (user + system); peak: the most resident memory of the process; the largest group is $((group / 1048576)) MiB with its gaps, the"
  echo " largest stream $((stream / 1024)) KiB; the budget leaves out the library's own tables and the output buffer)"
}

echo "(cost mode of the stand-in: ${LZLIFT_STANDIN_COST:-its own}; processors from $first; load average: $(cut -d ' ' -f 1-3 /proc/loadavg))"

if wanted windows; then
echo "== decode: six windows, each one 8 MiB stream among forty 256 KiB streams (decode_sample windows)"
"$bin/decode_sample" windows >"$work/windows.lzl"
table windows "$work/windows.lzl"
echo
fi

if wanted sample; then
echo "== decode: stream-rich sample, ${sample_mb} MiB from lzlift-mksample --seed $seed --gap-max 65536"
if [ -z "$sample" ] || [ ! -f "$sample" ]; then
  "$bin/lzlift-mksample" --seed "$seed" --size $((sample_mb * 1048576)) --gap-max 65536 >"$work/sample.bin"
  "$bin/lzlift" e <"$work/sample.bin" >"$work/sample.lzl"
  rm -f "$work/sample.bin"
  sample="$work/sample.lzl"
fi
table sample "$sample"
echo
fi

if wanted tiny; then
echo "== decode: 4,000 one-stream groups (decode_sample tiny)"
"$bin/decode_sample" tiny >"$work/tiny.lzl"
printf '%-8s %9s\n' "procs" "dec s"
for n in 1 $(($(nproc) - first)); do
  fresh "tiny$n"
  for _ in $(seq "$runs"); do once "tiny$n" "taskset -c $(cpus "$n") '$bin/lzlift' d <'$work/tiny.lzl' >/dev/null"; done
  printf '%-8s %9.3f\n' "$n" "$(secs "tiny$n")"
done
fi
