#!/usr/bin/env bash
# cost_modes.sh - encode, decode and pass-through in both cost modes of the stand-in library, side by
# side in one run: its own costs, and the vendor's (LZLIFT_STANDIN_COST=vendor, see bench/README.md).
# Each figure is a ratio against the same mode's one-processor run or against `cat`.
#   bash bench/cost_modes.sh BUILD_DIR
# LZLIFT_BENCH_SAMPLE_MB  the stream-rich sample's size (default 256)
# LZLIFT_BENCH_PASS_MB    the pass-through input's size (default 512)
# LZLIFT_BENCH_RUNS       how many times the cheap timings run (default 3, median): every one with the
#                         stand-in's own costs, and the vendor-cost 8-processor decode and pass-through.
#                         (pass-through: at least 5). The vendor-cost encodes (minutes on one processor) and one-processor decode
#                         run once per run.
# LZLIFT_BENCH_CPUS       the processors of the many-processor runs (default the machine's last 8, or
#                         all below 8, away from processor 0 where other work is often pinned); the
#                         first of them runs the one-processor runs
# On a shared machine a one-processor run may share its processor: beside its time, every table gives
# its processor time (user + system; a one-processor run's time on a free processor) and the speed-up
# against it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
bin="$build/bin"
runs=${LZLIFT_BENCH_RUNS:-3}
sample_mb=${LZLIFT_BENCH_SAMPLE_MB:-256}
pass_mb=${LZLIFT_BENCH_PASS_MB:-512}
procs=$(nproc)
cpus=${LZLIFT_BENCH_CPUS:-$((procs > 8 ? procs - 8 : 0))-$((procs - 1))}
one=${cpus%%[-,]*}
n=$(taskset -c "$cpus" nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. bench/common.sh

# The environment of each mode, as printed with the commands.
env_of() { [ "$1" = vendor ] && echo "LZLIFT_STANDIN_COST=vendor" || echo "env -u LZLIFT_STANDIN_COST"; }
name_of() { [ "$1" = vendor ] && echo "vendor's costs" || echo "stand-in's own"; }
# show COMMAND: prints a command as it runs, the scratch folder left out of its file names
show() { local c="$*"; echo "  \$ ${c//$work\//}"; }
# run MODE NAME COMMAND: one timed run of COMMAND in MODE's environment
run() {
  local mode=$1 name=$2
  shift 2
  once "$name" "$(env_of "$mode") $*"
}
meets() { [ "$(echo "$1" | bc -l)" = 1 ] && echo "met" || echo "NOT met"; }
budget_mib() {
  local mem
  mem=$(awk '/^MemTotal:/ {print int($2 / 1024)}' /proc/meminfo)
  [ "$mem" -lt 8192 ] && echo $((mem / 2)) || echo 4096
}
status=0

echo "cost modes: the stand-in's own costs, and LZLIFT_STANDIN_COST=vendor (decode ~1.5 GB/s, compress per level,"
echo "level 8 ~2.5 MB/s); 1 processor = taskset -c $one, $n processors = taskset -c $cpus; load average $(load)"
echo

echo "== (a) encode: stream-rich sample, $sample_mb MiB (lzlift-mksample --seed 1 --gap-max 65536), load average $(load)"
"$bin/lzlift-mksample" --seed 1 --size $((sample_mb * 1048576)) --gap-max 65536 >"$work/sample.bin"
e1() { echo "taskset -c $one '$bin/lzlift' e <'$work/sample.bin' >'$work/$1.e1.lzl'"; }
eN() { echo "taskset -c $cpus '$bin/lzlift' e <'$work/sample.bin' >'$work/$1.eN.lzl'"; }
for mode in own vendor; do show "$(env_of $mode) $(e1 $mode)"; show "$(env_of $mode) $(eN $mode)"; done
fresh own.e1 own.eN vendor.e1 vendor.eN
# The vendor-cost pair side by side first, then the stand-in's pairs, round by round.
run vendor vendor.eN "$(eN vendor)"
run vendor vendor.e1 "$(e1 vendor)"
for _ in $(seq "$runs"); do
  run own own.e1 "$(e1 own)"
  run own own.eN "$(eN own)"
done
printf '%-16s %9s %9s %9s %9s %8s %13s %13s %11s  %s\n' "costs" "1 proc s" "$n procs s" "speed-up" "limit s" "x limit" \
  "peak MiB 1/$n" "cpu s 1/$n" "x cpu s 1" "goal (>= 6.40 x, <= 1.25 x limit)"
for mode in own vendor; do
  t1=$(secs $mode.e1)
  tn=$(secs $mode.eN)
  limit=$(echo "$t1 / $n" | bc -l)
  goal=""
  [ $mode = vendor ] && goal="$(meets "$t1 / $tn >= 6.4") / $(meets "$tn / $limit <= 1.25")"
  printf '%-16s %9.2f %9.2f %9s %9.2f %8s %13s %13s %11s  %s\n' "$(name_of $mode)" "$t1" "$tn" "$(ratio "$t1" "$tn")" "$limit" \
    "$(ratio "$tn" "$limit")" "$(peak_mib $mode.e1) / $(peak_mib $mode.eN)" \
    "$(printf '%.1f / %.1f' "$(cpu_secs $mode.e1)" "$(cpu_secs $mode.eN)")" "$(ratio "$(cpu_secs $mode.e1)" "$tn")" "$goal"
done
echo "(limit: the one-processor time / $n; x limit: the $n-processor time against it; cpu s: user + system;"
echo " x cpu s 1: the one-processor run's processor time / the $n-processor time)"
sha=$(sha256sum "$work/own.e1.lzl" | cut -c1-16)
for c in own.e1 own.eN vendor.e1 vendor.eN; do
  s=$(sha256sum "$work/$c.lzl" | cut -c1-16)
  [ "$s" = "$sha" ] || { echo "container $c.lzl DIFFERS: sha256 $s..., not $sha..."; status=1; }
done
"$bin/lzlift" d <"$work/own.e1.lzl" | cmp -s - "$work/sample.bin" || { echo "the container does NOT restore the sample"; status=1; }
[ $status = 0 ] && echo "containers: sha256 $sha... on 1 and $n processors in both modes; lzlift d restores the sample"
rm -f "$work"/*.lzl
echo

echo "== (a) encode's phases: lzlift-inspect, the encoder with its observer (wall time of each window's scan and"
echo "   size discovery, with the verification that runs beside it, then of the verification left after it)"
inspect1="taskset -c $one '$bin/lzlift-inspect' -v '$work/sample.bin'"
inspectN="taskset -c $cpus '$bin/lzlift-inspect' -v '$work/sample.bin'"
show "$(env_of own) $inspect1"
for mode in own vendor; do show "$(env_of $mode) $inspectN"; done
printf '%-16s %6s %10s %16s %20s %11s\n' "costs" "procs" "inspect s" "scan+discovery s" "verification after s" "its share"
phases() {
  local mode=$1 procs=$2 command=$3 line scan verify
  fresh "$mode.inspect$procs"
  run "$mode" "$mode.inspect$procs" "$command >'$work/inspect.out'"
  line=$(grep '^time:' "$work/inspect.out")
  scan=$(echo "$line" | sed -E 's/.*discovery ([0-9.]+) s.*/\1/')
  verify=$(echo "$line" | sed -E 's/.*verification ([0-9.]+) s.*/\1/')
  printf '%-16s %6s %10.2f %16.2f %20.2f %10.1f%%\n' "$(name_of "$mode")" "$procs" "$(secs "$mode.inspect$procs")" "$scan" \
    "$verify" "$(echo "100 * $verify / ($scan + $verify)" | bc -l)"
  grep -E '^(streams|trial)' "$work/inspect.out" | sed "s/^/                 $procs procs, $(name_of "$mode"): /" >>"$work/inspect.notes"
}
: >"$work/inspect.notes"
phases own 1 "$inspect1"
phases own "$n" "$inspectN"
phases vendor "$n" "$inspectN"
cat "$work/inspect.notes"
# The observer times wall clocks only; one processor's work in each mode is the encode's processor time.
o=$(cpu_secs own.e1)
v=$(cpu_secs vendor.e1)
printf 'one-processor work: %.1f s of processor time with the stand-in'"'"'s costs, %.1f s with the vendor'"'"'s: the %.1f s\n' "$o" "$v" \
  "$(echo "$v - $o" | bc -l)"
printf 'more (%.0f%% of the vendor-cost work) is the slower compresses of verification and, a little, decodes\n' \
  "$(echo "100 * ($v - $o) / $v" | bc -l)"
echo

echo "== (b) decode: six windows, each one 8 MiB stream among forty 256 KiB streams (decode_sample windows), load average $(load)"
"$bin/decode_sample" windows >"$work/windows.lzl"
"$bin/decode_sample" largest-of <"$work/windows.lzl" >"$work/largest.lzl" 2>/dev/null
taskset -c "$one" "$bin/lzlift" d <"$work/windows.lzl" >"$work/windows.out"
d1() { echo "taskset -c $one '$bin/lzlift' d <'$work/windows.lzl' >'$work/$1.d1.out'"; }
dN() { echo "taskset -c $cpus '$bin/lzlift' d <'$work/windows.lzl' >'$work/$1.dN.out'"; }
dl() { echo "taskset -c $one '$bin/lzlift' d <'$work/largest.lzl' >/dev/null"; }
for mode in own vendor; do show "$(env_of $mode) $(d1 $mode)"; show "$(env_of $mode) $(dN $mode)"; show "$(env_of $mode) $(dl)"; done
fresh own.d1 own.dN own.dl vendor.d1 vendor.dN vendor.dl
run vendor vendor.d1 "$(d1 vendor)"
run vendor vendor.dl "$(dl)"
for _ in $(seq "$runs"); do
  run vendor vendor.dN "$(dN vendor)"
  run own own.d1 "$(d1 own)"
  run own own.dN "$(dN own)"
  run own own.dl "$(dl)"
done
printf '%-16s %9s %9s %9s %9s %8s %13s %11s %13s %10s  %s\n' "costs" "1 proc s" "$n procs s" "speed-up" "limit s" "x limit" \
  "peak MiB 1/$n" "budget MiB" "cpu s 1/$n" "x cpu s 1" "goal (>= 6.00 x)"
for mode in own vendor; do
  t1=$(secs $mode.d1)
  tn=$(secs $mode.dN)
  largest=$(secs $mode.dl)
  limit=$(echo "if ($t1 / $n > $largest) $t1 / $n else $largest" | bc -l)
  goal=""
  [ $mode = vendor ] && goal=$(meets "$t1 / $tn >= 6")
  printf '%-16s %9.2f %9.2f %9s %9.2f %8s %13s %11s %13s %10s  %s\n' "$(name_of $mode)" "$t1" "$tn" "$(ratio "$t1" "$tn")" "$limit" \
    "$(ratio "$tn" "$limit")" "$(peak_mib $mode.d1) / $(peak_mib $mode.dN)" "$(budget_mib)" \
    "$(printf '%.1f / %.1f' "$(cpu_secs $mode.d1)" "$(cpu_secs $mode.dN)")" "$(ratio "$(cpu_secs $mode.d1)" "$tn")" "$goal"
  for c in d1 dN; do
    cmp -s "$work/$mode.$c.out" "$work/windows.out" || { echo "decode $mode.$c DIFFERS from the one-processor output"; status=1; }
  done
done
echo "(limit: the one-processor time / $n, or the largest stream's rebuild alone, whichever is longer)"
rm -f "$work"/*.out
echo

echo "== (c) pass-through with a pipe after it: $pass_mb MiB of random bytes, every process on $cpus, load average $(load)"
head -c $((pass_mb * 1048576)) /dev/urandom >"$work/random.bin"
"$bin/lzlift" e <"$work/random.bin" >"$work/random.lzl"
p="taskset -c $cpus"
cat_e="$p cat '$work/random.bin' | $p cat | $p cat >/dev/null"
cat_d="$p cat '$work/random.lzl' | $p cat | $p cat >/dev/null"
pass_e="$p cat '$work/random.bin' | $p '$bin/lzlift' e | $p cat >/dev/null"
pass_d="$p cat '$work/random.lzl' | $p '$bin/lzlift' d | $p cat >/dev/null"
show "$cat_e"
show "$cat_d"
for mode in own vendor; do show "$(env_of $mode) bash -c \"$pass_e\""; show "$(env_of $mode) bash -c \"$pass_d\""; done
fresh cat.e cat.d own.pe own.pd vendor.pe vendor.pd
# The pipelines take turns, round by round, so that all of them see the same load; at least 5 rounds,
# since each takes well under a second.
for _ in $(seq $((runs > 5 ? runs : 5))); do
  once cat.e "$cat_e"
  run own own.pe "bash -c \"$pass_e\""
  run vendor vendor.pe "bash -c \"$pass_e\""
  once cat.d "$cat_d"
  run own own.pd "bash -c \"$pass_d\""
  run vendor vendor.pd "bash -c \"$pass_d\""
done
printf '%-36s %-16s %9s %9s %9s  %s\n' "pipeline" "costs" "seconds" "x cat" "peak MiB" "goal (>= 0.90 x)"
for way in e d; do
  printf '%-36s %-16s %9.3f %9s %9s\n' "cat f | cat | cat" "-" "$(secs cat.$way)" "1.00" "-"
  for mode in own vendor; do
    printf '%-36s %-16s %9.3f %9s %9s  %s\n' "cat f | lzlift $way | cat" "$(name_of $mode)" "$(secs $mode.p$way)" \
      "$(ratio "$(secs cat.$way)" "$(secs $mode.p$way)")" "$(peak_mib $mode.p$way)" "$(meets "$(secs cat.$way) / $(secs $mode.p$way) >= 0.9")"
  done
done
echo "(f: the random bytes for e, their container, $(stat -c %s "$work/random.lzl") bytes, for d)"
echo "load average at the end: $(load)"
exit $status
