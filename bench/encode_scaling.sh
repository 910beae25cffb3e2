#!/usr/bin/env bash
# encode_scaling.sh - encode on 1, 8 and every processor of the machine side by side in one run, in
# both cost modes of the stand-in library, with the processor time of each phase (lzlift-inspect), so
# that one can say where the processors lose their time:
#   bash bench/encode_scaling.sh BUILD_DIR
# LZLIFT_BENCH_SCALING_MB  the stream-rich sample's size (default 128: lzlift-mksample --seed 13
#                          --gap-max 65536, four windows; 64 for a quicker run)
# LZLIFT_BENCH_COSTS       the cost modes, "own vendor" by default
# LZLIFT_BENCH_ONE_PHASES  1: the phases on one processor too (another one-processor run per mode)
# One processor = taskset -c of the machine's last processor, 8 = the last 8, all = every processor.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
bin="$build/bin"
runs=1
sample_mb=${LZLIFT_BENCH_SCALING_MB:-128}
modes=${LZLIFT_BENCH_COSTS:-own vendor}
procs=$(nproc)
last=$((procs - 1))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. bench/common.sh
env_of() { [ "$1" = vendor ] && echo "LZLIFT_STANDIN_COST=vendor" || echo "env -u LZLIFT_STANDIN_COST"; }
name_of() { [ "$1" = vendor ] && echo "vendor's costs" || echo "stand-in's own"; }
# cpus_of N: the processors of an N-processor run
cpus_of() { if [ "$1" -ge "$procs" ]; then echo "0-$last"; elif [ "$1" = 1 ]; then echo "$last"; else echo "$((procs - $1))-$last"; fi; }
counts="1"
[ "$procs" -gt 8 ] && counts="$counts 8"
counts="$counts $procs"
status=0

echo "== encode scaling: $sample_mb MiB stream-rich sample (lzlift-mksample --seed 13 --size $((sample_mb * 1048576)) --gap-max 65536)"
echo "   processors: $(for c in $counts; do printf '%s = taskset -c %s; ' "$c" "$(cpus_of "$c")"; done)load average $(load)"
"$bin/lzlift-mksample" --seed 13 --size $((sample_mb * 1048576)) --gap-max 65536 >"$work/sample.bin"
for mode in $modes; do
  echo
  echo "-- $(name_of "$mode")"
  for c in $counts; do
    command="taskset -c $(cpus_of "$c") '$bin/lzlift' e <'$work/sample.bin' >'$work/$mode.$c.lzl'"
    echo "  \$ $(env_of "$mode") ${command//$work\//}"
    fresh "$mode.$c"
    once "$mode.$c" "$(env_of "$mode") $command"
  done
  t1=$(secs "$mode.1")
  w1=$(cpu_secs "$mode.1")
  printf '%6s %9s %9s %9s %10s %10s %9s %9s\n' "procs" "s" "cpu s" "speed-up" "x against" "limit s" "x limit" "peak MiB"
  printf '%6s %9s %9s %9s %10s %10s %9s %9s\n' "" "" "" "" "work" "work/procs" "" ""
  for c in $counts; do
    t=$(secs "$mode.$c")
    limit=$(echo "$w1 / $c" | bc -l)
    printf '%6s %9.2f %9.1f %9s %10s %10.2f %9s %9s\n' "$c" "$t" "$(cpu_secs "$mode.$c")" "$(ratio "$t1" "$t")" \
      "$(ratio "$w1" "$t")" "$limit" "$(ratio "$t" "$limit")" "$(peak_mib "$mode.$c")"
  done
  sha=$(sha256sum "$work/$mode.1.lzl" | cut -c1-16)
  for c in $counts; do
    s=$(sha256sum "$work/$mode.$c.lzl" | cut -c1-16)
    [ "$s" = "$sha" ] || { echo "container on $c processors DIFFERS: sha256 $s..., not $sha..."; status=1; }
  done
  "$bin/lzlift" d <"$work/$mode.1.lzl" | cmp -s - "$work/sample.bin" || { echo "the container does NOT restore the sample"; status=1; }
  echo "containers: sha256 $sha... on $(echo $counts | tr ' ' '/') processors; lzlift d restores the sample"
  rm -f "$work"/*.lzl

  echo "processor time per phase (lzlift-inspect; s of processor time; waiting: the workers' idle wall time; end: the"
  echo "wait for a window's verification left after the next window's scan, and the workers' idle time in it; stalled:"
  echo "the workers' wall time in jobs off a processor (blocked, or waiting for one), blocked: in a wait for a buffer or helpers)"
  printf '%6s %8s %8s %8s %8s %8s %8s %8s %8s %8s %10s %8s %8s %8s %8s\n' "procs" "wall s" "procs x" "scan" "sizing" "verify" \
    "writing" "reading" "other" "waiting" "wait share" "end wall" "end wait" "stalled" "blocked"
  for c in $counts; do
    [ "$c" = 1 ] && [ "${LZLIFT_BENCH_ONE_PHASES:-0}" != 1 ] && continue
    env $(env_of "$mode" | sed 's/^env //') taskset -c "$(cpus_of "$c")" "$bin/lzlift-inspect" --json "$work/sample.bin" \
      >"$work/inspect.$c.json"
    grep '"processor_times"' "$work/inspect.$c.json" | sed 's/[{}"]//g; s/processor_times://' >"$work/times.$c"
    awk -F'[:,]' -v c="$c" '$2 == "all" {
        printf "%6s %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %9.1f%% %8.2f %8.2f %8.2f %8.2f\n", c, $4, $4 * $6,
          $10, $12, $14, $16, $8, $18, $20, 100 * $20 / ($4 * $6), $22, $24, $26, $28 }' "$work/times.$c"
  done
  for c in $counts; do
    [ -f "$work/times.$c" ] || continue
    echo "  $c processors, window by window: wall s / verify / waiting / end wall / end wait / stalled / the dearest verification job"
    awk -F'[:,]' '$2 != "all" { printf "    window %s: %.2f / %.2f / %.2f / %.2f / %.2f / %.2f / %.2f\n", $2, $4, $14, $20, $22, $24, $26, $30 }' \
      "$work/times.$c"
  done
  rm -f "$work"/times.* "$work"/inspect.*
done
exit $status
