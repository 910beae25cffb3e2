#!/usr/bin/env bash
# levels.sh - what trying the codec's levels costs: for a sample made at one level other than 8, a
# sample of mixed levels and a sample whose streams no level reproduces (other option values), the
# share of streams kept, the compressions per kept stream and per stream, and the verification work
# in level-8 equivalents against that of one level-8 try per recorded stream. The samples are of
# codec 8 (--codecs 8, the archives these figures were first measured on), and then the same with the
# four codecs.
#   bash bench/levels.sh BUILD_DIR     (LZLIFT_BENCH_SAMPLE_MB sets the samples' size, default 256)
set -euo pipefail
build=${1:?usage: levels.sh BUILD_DIR}
bin="$build/bin"
sample_mb=${LZLIFT_BENCH_SAMPLE_MB:-256}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%-40s %8s %8s %10s %12s %12s\n' "sample (lzlift-mksample --archive ...)" "streams" "kept %" \
  "comp/kept" "comp/stream" "work vs 8"
for switches in "--levels 4" "--levels 3" "--levels 9" "--levels -4" "--levels mixed" "--options foreign" \
  "--codecs all --levels 4" "--codecs all --levels mixed"; do
  case $switches in --codecs*) ;; *) switches="--codecs 8 $switches" ;; esac
  # shellcheck disable=SC2086
  "$bin/lzlift-mksample" --seed 7 --size $((sample_mb * 1048576)) --archive $switches --list \
    >"$work/sample.bin" 2>"$work/list.txt"
  "$bin/lzlift-inspect" --json "$work/sample.bin" >"$work/report.json"
  "$bin/lzlift-inspect" "$work/sample.bin" >"$work/report.txt"
  streams=$(wc -l <"$work/list.txt")
  # Recorded streams (kept or unverified): one level-8 try each is the work of level 8 alone.
  read -r kept recorded_bytes < <(awk -F'[:,]' '
    /"outcome":"kept"/ { k++; b += $10 }
    /"outcome":"unverified"/ { b += $10 }
    END { printf "%d %d\n", k, b }' "$work/report.json")
  compressions=$(sed -n 's/.*; compressions \([0-9]*\)$/\1/p' "$work/report.txt")
  work8=$(sed -n 's/^verification work: \([0-9]*\) bytes.*/\1/p' "$work/report.txt")
  printf '%-40s %8d %8.1f %10.2f %12.2f %12.2f\n' "$switches" "$streams" \
    "$(echo "100 * $kept / $streams" | bc -l)" \
    "$(if [ "$kept" -gt 0 ]; then echo "$compressions / $kept" | bc -l; else echo 0; fi)" \
    "$(echo "$compressions / $streams" | bc -l)" \
    "$(echo "$work8 / $recorded_bytes" | bc -l)"
done

# Archives whose levels change by window, by run of files and from stream to stream (in process).
if [ -x "$bin/bounds_report" ]; then
  echo
  echo "layouts (bench/bounds_report.cpp levels, 8 processors):"
  "$bin/bounds_report" levels 8
fi
