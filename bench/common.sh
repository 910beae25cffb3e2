# common.sh - the timing helpers of the benchmark scripts; sourced with $work (a scratch folder) and
# $runs (how many times each timing runs) set.

# once NAME COMMAND...: runs a shell command once; adds its seconds, peak KiB and processor seconds
# (user + system) to NAME's lists
once() {
  local name=$1
  shift
  /usr/bin/time -f '%e %M %U %S' -o "$work/$name.one" bash -c "$*"
  awk '{print $1}' "$work/$name.one" >>"$work/$name.t"
  awk '{print $2}' "$work/$name.one" >>"$work/$name.k"
  awk '{print $3 + $4}' "$work/$name.one" >>"$work/$name.c"
}
# fresh NAME...: empties the lists of each NAME, before rounds that add to them with once
fresh() {
  local name
  for name in "$@"; do : >"$work/$name.t"; : >"$work/$name.k"; : >"$work/$name.c"; done
}
# timed NAME COMMAND...: runs a shell command $runs times, NAME's lists holding only these runs
timed() {
  local name=$1
  shift
  fresh "$name"
  for _ in $(seq "$runs"); do once "$name" "$@"; done
}
# median FILE: the median of the numbers in a file, one a line
median() { sort -g "$1" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# secs NAME: the median seconds of NAME's runs; cpu_secs NAME: their median processor seconds
secs() { median "$work/$1.t"; }
cpu_secs() { median "$work/$1.c"; }
# peak_mib NAME: the largest peak memory of NAME's runs, in MiB
peak_mib() { sort -g "$work/$1.k" | tail -n 1 | awk '{printf "%.0f", $1 / 1024}'; }
# ratio A B: A / B with two decimals
ratio() { echo "$1 / $2" | bc -l | awk '{printf "%.2f", $1}'; }
# load: the machine's load averages (1, 5 and 15 minutes)
load() { awk '{print $1, $2, $3}' /proc/loadavg; }
