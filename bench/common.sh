# common.sh - the timing helpers of the benchmark scripts; sourced with $work (a scratch folder) and
# $runs (how many times each timing runs) set.

# median FILE: the median of the numbers in a file, one a line
median() { sort -g "$1" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# timed NAME COMMAND...: runs a shell command $runs times; keeps the seconds and the peak KiB of the last
timed() {
  local name=$1
  shift
  : >"$work/$name.t"
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e %M' -o "$work/$name.one" bash -c "$*"
    awk '{print $1}' "$work/$name.one" >>"$work/$name.t"
  done
  awk '{print $2}' "$work/$name.one" >"$work/$name.m"
}
secs() { median "$work/$1.t"; }
peak_mib() { awk '{printf "%.0f", $1 / 1024}' "$work/$1.m"; }
