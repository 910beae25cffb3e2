#!/usr/bin/env bash
# encode_bench.sh - encode on every processor and encode's bounds, measured side by side in one run:
#   bash bench/encode_bench.sh BUILD_DIR
# BUILD_DIR holds a Release build with benchmarks (bench/run.sh makes build-bench). Set
# LZLIFT_BENCH_REFERENCE to the bin/ folder of a build of an earlier commit to compare containers
# with it (every container must be the same) and its speed beside this one's.
# LZLIFT_BENCH_RUNS repeats each timing (default 3, median).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
bin="$build/bin"
ref=${LZLIFT_BENCH_REFERENCE:-}
runs=${LZLIFT_BENCH_RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
procs=$(nproc)
top=$((procs < 8 ? procs : 8))

. bench/common.sh
# inspect FILE CPUS: the lines of lzlift-inspect's summary
inspect() { taskset -c "$2" "$bin/lzlift-inspect" -v "$1" | sed -n '/^streams found/,$p'; }
same_as_reference() {
  [ -z "$ref" ] && return 0
  taskset -c 0 "$ref/lzlift" e <"$1" | cmp -s - "$2" && echo "same as the reference" || { echo "DIFFERS from the reference"; return 1; }
}

echo "== encode on every processor ($procs logical processors; 1 and $top compared)"
"$bin/lzlift-mksample" --seed 1 --size $((100 * 1048576)) --gap-max 65536 >"$work/rich.bin"
"$bin/lzlift" e <"$work/rich.bin" >"$work/rich.lzl"
"$bin/lzlift" d <"$work/rich.lzl" | cmp - "$work/rich.bin"
echo "stream-rich sample, 100 MiB (lzlift-mksample --seed 1 --gap-max 65536): $(same_as_reference "$work/rich.bin" "$work/rich.lzl")"
timed e1 "taskset -c 0 '$bin/lzlift' e <'$work/rich.bin' >/dev/null"
timed eN "taskset -c 0-$((top - 1)) '$bin/lzlift' e <'$work/rich.bin' >/dev/null"
[ -n "$ref" ] && timed r1 "taskset -c 0 '$ref/lzlift' e <'$work/rich.bin' >/dev/null"
[ -n "$ref" ] && timed rN "taskset -c 0-$((top - 1)) '$ref/lzlift' e <'$work/rich.bin' >/dev/null"
printf '%-28s %9s %9s %10s %9s\n' "" "1 proc s" "$top procs s" "speed-up" "peak MiB"
printf '%-28s %9.2f %9.2f %10s %9s\n' "lzlift e" "$(secs e1)" "$(secs eN)" "$(ratio "$(secs e1)" "$(secs eN)")" "$(peak_mib eN)"
[ -n "$ref" ] && printf '%-28s %9.2f %9.2f %10s %9s\n' "reference lzlift e" "$(secs r1)" "$(secs rN)" "$(ratio "$(secs r1)" "$(secs rN)")" "$(peak_mib rN)"
printf '%-28s %9s %9.2f %10s\n' "limit: 1-proc work / $top" "" "$(echo "$(secs e1) / $top" | bc -l)" "$top.00"
inspect "$work/rich.bin" "0-$((top - 1))" | grep -E '^(time|processor time|trial|memory)'
echo

echo "== one stream of about 24 MiB decoded (25,000,000 bytes) between 1 MB of noise on each side"
"$bin/lzlift-mksample" --seed 3 --size 25000000 --plain text --one-stream >"$work/one.stream"
head -c 1000000 /dev/urandom >"$work/n1"
head -c 1000000 /dev/urandom >"$work/n2"
cat "$work/n1" "$work/one.stream" "$work/n2" >"$work/one.bin"
"$bin/lzlift" e <"$work/one.bin" >"$work/one.lzl"
echo "container: $(same_as_reference "$work/one.bin" "$work/one.lzl")"
printf '%-10s %18s %16s\n' "procs" "scan+discovery s" "verification s"
s1=""
for cpus in 0 "0-$((top - 1))"; do
  line=$(inspect "$work/one.bin" "$cpus" | grep '^time:')
  scan=$(echo "$line" | sed -E 's/.*discovery ([0-9.]+) s.*/\1/')
  verify=$(echo "$line" | sed -E 's/.*verification ([0-9.]+) s.*/\1/')
  [ -z "$s1" ] && s1=$scan
  printf '%-10s %18s %16s   scan+discovery speed-up %s\n' "$cpus" "$scan" "$verify" "$(ratio "$s1" "$scan")"
done
inspect "$work/one.bin" "0-$((top - 1))" | grep -E '^trial'
echo

echo "== pass-through: 512 MiB of random bytes"
head -c $((512 * 1048576)) /dev/urandom >"$work/random.bin"
# The two pipelines take turns, run by run, so that both see the same load on the shared machine.
fresh cat pass
for _ in $(seq "$runs"); do
  once cat "cat '$work/random.bin' | cat >/dev/null"
  once pass "cat '$work/random.bin' | '$bin/lzlift' e >/dev/null"
done
printf '%-34s %8.3f s\n' "cat f | cat > /dev/null" "$(secs cat)"
printf '%-34s %8.3f s  %s x cat, peak %s MiB\n' "cat f | lzlift e > /dev/null" "$(secs pass)" "$(ratio "$(secs cat)" "$(secs pass)")" "$(peak_mib pass)"
rm -f "$work/random.bin"
echo

if [ -n "$ref" ]; then
  echo "== the bounds change no container: lzlift-mksample samples against the reference"
  for args in "--seed 2 --size 67108864" "--seed 3 --size 67108864 --gap-max 4096" \
              "--seed 4 --size 33554432 --plain text --one-stream" "--seed 5 --size 33554432 --plain mixed --one-stream" \
              "--seed 6 --size 3000000 --plain zeros --one-stream" "--seed 7 --size 67108864 --plain zeros --one-stream"; do
    # shellcheck disable=SC2086
    "$bin/lzlift-mksample" $args >"$work/m.bin"
    "$bin/lzlift" e <"$work/m.bin" >"$work/m.lzl"
    echo "$args: $(same_as_reference "$work/m.bin" "$work/m.lzl")"
  done
  echo
fi

echo "== crafted inputs (tests/support/hostile_inputs.h), default bounds, 8 workers in process"
"$bin/hostile_input_bench" 2>/dev/null | grep -E '^BM_' | sed -E 's/BM_Hostile\///; s/\/iterations:1//'
