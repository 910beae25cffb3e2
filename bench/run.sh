#!/usr/bin/env bash
# run.sh - the one benchmark command: builds a Release build and prints one table of speeds, ratios
# and peak memory, measured side by side in the same run (medians of several runs).
#   bash bench/run.sh            (LZLIFT_BENCH_RUNS=N repeats each timing, default 3;
#                                 LZLIFT_BENCH_SAMPLE_MB sets the stream-rich sample's size, default 512)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
runs=${LZLIFT_BENCH_RUNS:-3}
sample_mb=${LZLIFT_BENCH_SAMPLE_MB:-512}
build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLZLIFT_BUILD_BENCHMARKS=ON -DLZLIFT_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
bin="$build/bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. bench/common.sh

echo "machine: $(nproc) logical processors, $(awk '/model name/ {$1=$2=$3=""; print; exit}' /proc/cpuinfo | sed 's/^ *//')"
echo "runs per timing: $runs (median)"
echo

echo "== pass-through: 1 GiB of random bytes on pipes"
head -c 1073741824 /dev/urandom >"$work/random.bin"
"$bin/lzlift" e <"$work/random.bin" >"$work/random.lzl"
timed cat "cat '$work/random.bin' | cat | cat >/dev/null"
timed enc "cat '$work/random.bin' | '$bin/lzlift' e | cat >/dev/null"
timed dec "cat '$work/random.lzl' | '$bin/lzlift' d | cat >/dev/null"
timed encmem "'$bin/lzlift' e <'$work/random.bin' >/dev/null"
printf '%-34s %8s %10s %10s\n' "case" "seconds" "vs cat" "peak MiB"
printf '%-34s %8.3f %10s %10s\n' "cat | cat" "$(secs cat)" "1.00" "-"
printf '%-34s %8.3f %10.2f %10s\n' "cat | lzlift e | cat" "$(secs enc)" "$(echo "$(secs cat) / $(secs enc)" | bc -l)" "$(peak_mib encmem)"
printf '%-34s %8.3f %10.2f %10s\n' "cat | lzlift d | cat" "$(secs dec)" "$(echo "$(secs cat) / $(secs dec)" | bc -l)" "$(peak_mib dec)"
rm -f "$work/random.bin" "$work/random.lzl"
echo

if [ -x "$bin/scanner_bench" ]; then
  echo "== scanner (one core)"
  "$bin/scanner_bench" --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true 2>/dev/null |
    grep -E 'median|Benchmark' || true
  echo
fi

if [ -x "$bin/standin_bench" ]; then
  echo "== stand-in library alone (one core)"
  "$bin/standin_bench" --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true 2>/dev/null |
    grep -E 'median|Benchmark' || true
  [ -f bench/standin_ratio.sh ] && sh bench/standin_ratio.sh "$build" || true
  echo
fi

if [ -x "$bin/lzlift-mksample" ]; then
  echo "== stream-rich sample: ${sample_mb} MiB from lzlift-mksample --seed 1 --gap-max 65536"
  "$bin/lzlift-mksample" --seed 1 --size $((sample_mb * 1048576)) --gap-max 65536 >"$work/sample.bin"
  "$bin/lzlift" e <"$work/sample.bin" >"$work/sample.lzl"
  "$bin/lzlift" d <"$work/sample.lzl" | cmp - "$work/sample.bin"
  "$bin/lzlift-inspect" "$work/sample.bin" | tail -n 5
  printf '%-10s %10s %10s %10s %10s %10s %10s\n' "procs" "enc s" "enc x" "enc MiB" "dec s" "dec x" "dec MiB"
  for n in 1 2 4 8; do
    [ "$n" -gt "$(nproc)" ] && continue
    cpus="0-$((n - 1))"
    timed "e$n" "taskset -c $cpus '$bin/lzlift' e <'$work/sample.bin' >/dev/null"
    timed "d$n" "taskset -c $cpus '$bin/lzlift' d <'$work/sample.lzl' >/dev/null"
    printf '%-10s %10.3f %10.2f %10s %10.3f %10.2f %10s\n' "$n" "$(secs e$n)" "$(echo "$(secs e1) / $(secs e$n)" | bc -l)" \
      "$(peak_mib e$n)" "$(secs d$n)" "$(echo "$(secs d1) / $(secs d$n)" | bc -l)" "$(peak_mib d$n)"
  done
  echo "(encode's scan, size discovery and verification, and decode's rebuild, run on all processors)"
  echo
  echo "== encode's phases (lzlift-inspect runs the encoder with timers; rows are verified while the scan"
  echo "   goes on, so the second figure is only the pass at each window's end over the rows left)"
  printf '%-10s %18s %18s %18s\n' "procs" "scan+discovery s" "verification s" "scan speed-up"
  s1=""
  for n in 1 8; do
    [ "$n" -gt "$(nproc)" ] && continue
    line=$(taskset -c "0-$((n - 1))" "$bin/lzlift-inspect" "$work/sample.bin" | grep '^time:')
    scan=$(echo "$line" | sed -E 's/.*discovery ([0-9.]+) s.*/\1/')
    verify=$(echo "$line" | sed -E 's/.*verification ([0-9.]+) s.*/\1/')
    [ -z "$s1" ] && s1=$scan
    printf '%-10s %18s %18s %18.2f\n' "$n" "$scan" "$verify" "$(echo "$s1 / $scan" | bc -l)"
  done
fi

[ -x "$bin/decode_sample" ] && { echo; bash bench/decode_bench.sh "$build" "$runs" "$sample_mb" "$work/sample.lzl"; }

if [ -x "$bin/hostile_input_bench" ]; then
  echo
  echo "== hostile encode inputs: a first block and thousands of fill blocks (whole / first block damaged)"
  "$bin/hostile_input_bench" 2>/dev/null | grep -E 'BM_' || true
fi

echo
bash bench/encode_bench.sh "$build"
