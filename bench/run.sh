#!/usr/bin/env bash
# run.sh - the one benchmark command: builds a Release build and prints speeds, ratios and peak memory,
# measured side by side in the same run: first encode, decode and pass-through with the stand-in
# library's own costs and with the vendor's (bench/cost_modes.sh), then the scanner, the stand-in
# alone, the hostile encode inputs and encode's bounds tried both ways.
#   bash bench/run.sh   LZLIFT_BENCH_SAMPLE_MB: the stream-rich sample's size (default 256; smaller for
#                       a quick run); LZLIFT_BENCH_RUNS: how many times each cheap timing runs (default
#                       3, median; the vendor-cost encodes run once); LZLIFT_BENCH_CPUS: the processors
#                       of the many-processor runs (default the last 8); LZLIFT_BENCH_ALL=1 adds
#                       bench/decode_bench.sh and bench/encode_bench.sh (1, 2, 4, 8 processors);
#                       LZLIFT_BENCH_SCALING=1 (or _ALL) adds bench/encode_scaling.sh (1, 8 and every
#                       processor, both cost modes, the processor time per phase)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
runs=${LZLIFT_BENCH_RUNS:-3}
sample_mb=${LZLIFT_BENCH_SAMPLE_MB:-256}
build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLZLIFT_BUILD_BENCHMARKS=ON -DLZLIFT_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
bin="$build/bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. bench/common.sh
procs=$(nproc)
cpus=${LZLIFT_BENCH_CPUS:-$((procs > 8 ? procs - 8 : 0))-$((procs - 1))}
one=${cpus%%[-,]*}

echo "machine: $(nproc) logical processors, $(awk '/model name/ {$1=$2=$3=""; print; exit}' /proc/cpuinfo | sed 's/^ *//')"
echo "commit: $(git rev-parse --short HEAD 2>/dev/null || echo unknown), $(date '+%Y-%m-%d %H:%M'), load average $(load)"
echo "runs per cheap timing: $runs (median)"
echo

status=0
LZLIFT_BENCH_SAMPLE_MB=$sample_mb LZLIFT_BENCH_RUNS=$runs bash bench/cost_modes.sh "$build" || status=$?

if [ -x "$bin/scanner_bench" ]; then
  echo
  echo "== scanner (one core)"
  taskset -c "$one" "$bin/scanner_bench" --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true 2>/dev/null |
    grep -E 'median|Benchmark' || true
fi

if [ -x "$bin/standin_bench" ]; then
  echo
  echo "== stand-in library alone, its own costs (one core)"
  taskset -c "$one" "$bin/standin_bench" --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true 2>/dev/null |
    grep -E 'median|Benchmark' || true
  [ -f bench/standin_ratio.sh ] && sh bench/standin_ratio.sh "$build" || true
fi

if [ -x "$bin/hostile_input_bench" ]; then
  echo
  echo "== hostile encode inputs: a first block and thousands of fill blocks (whole / first block damaged), on $cpus"
  taskset -c "$cpus" "$bin/hostile_input_bench" 2>/dev/null | grep -E 'BM_' || true
fi

if [ -x "$bin/bounds_report" ]; then
  echo
  echo "== encode's bounds tried both ways (bench/bounds_report.cpp), both cost modes, on $cpus and on $one"
  for mode in own vendor; do
    env_mode=()
    [ "$mode" = vendor ] && env_mode=(LZLIFT_STANDIN_COST=vendor)
    env "${env_mode[@]}" taskset -c "$cpus" "$bin/bounds_report" windows 8 || status=$?
    env "${env_mode[@]}" taskset -c "$cpus" "$bin/bounds_report" hostile 8 || status=$?
  done
  # The vendor's costs on one processor would take about 20 minutes.
  taskset -c "$one" "$bin/bounds_report" hostile 1 || status=$?
  echo "trial decodes per sized stream on two archive samples and a stream-rich sample (lzlift-inspect):"
  for args in "--seed 1 --archive" "--seed 2 --archive" "--seed 3 --gap-max 65536"; do
    # shellcheck disable=SC2086
    "$bin/lzlift-mksample" $args --size 67108864 >"$work/sizing.bin"
    echo "  lzlift-mksample $args --size 67108864: $("$bin/lzlift-inspect" "$work/sizing.bin" | grep '^trial decodes')"
  done
fi

if [ "${LZLIFT_BENCH_ALL:-0}" = 1 ]; then
  echo
  bash bench/decode_bench.sh "$build" "$runs" "$sample_mb"
  echo
  bash bench/encode_bench.sh "$build"
fi
if [ "${LZLIFT_BENCH_ALL:-0}" = 1 ] || [ "${LZLIFT_BENCH_SCALING:-0}" = 1 ]; then
  echo
  bash bench/encode_scaling.sh "$build" || status=$?
fi
echo
echo "load average at the end: $(load)"
exit $status
