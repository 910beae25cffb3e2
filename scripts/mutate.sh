#!/usr/bin/env bash
# mutate.sh - puts small deliberate faults into the core's decisions, one at a time, and tells for each
# whether the plain suite notices it (killed) or not (survived). A tool for whoever changes the core,
# run by hand; it takes minutes.
#
#   scripts/mutate.sh          every mutation of the table
#   scripts/mutate.sh 3 7      only mutations 3 and 7
#   scripts/mutate.sh --list   the table, numbered
#
# It copies the working tree (tracked and untracked files, not the ignored ones such as build dirs)
# to a scratch folder, builds it there and checks that the unchanged copy passes. Then, for each
# mutation: apply it, build, run the plain suite with ctest, put the file back. Each mutation is an
# exact text substitution in one file; one whose original text is not found exactly once stops the
# script before anything is built. Exit status 0 unless a mutation does not apply or the unchanged copy
# fails.
#
#   LZLIFT_MUTATE_JOBS     build and test jobs (default 8)
#   LZLIFT_MUTATE_TIMEOUT  seconds one test may take before it counts as failed (default 300)
#   LZLIFT_MUTATE_KEEP=1   keep the scratch folder and its logs
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${LZLIFT_MUTATE_JOBS:-8}
timeout=${LZLIFT_MUTATE_TIMEOUT:-300}

files=()
originals=()
mutateds=()
descriptions=()
# mutation FILE ORIGINAL MUTATED DESCRIPTION
mutation() {
  files+=("$1")
  originals+=("$2")
  mutateds+=("$3")
  descriptions+=("$4")
}

# ---- the table: file, original text, mutated text, what the fault is -------------------------------
# The scan
mutation src/codec/levels.cpp \
  'case 2: return {1, 2};' \
  'case 2: return {1, 1};' \
  'verification: a stream of codec class 2 is tried with codec 9 alone'
mutation src/encoder/encode.cpp \
  'Walked = c.P + c.CSize;' \
  'Walked = c.P + 1;' \
  'scan: a recorded candidate is not jumped over'
mutation src/encoder/encode.cpp \
  'if (p >= end) break;' \
  'if (p > end) break;' \
  'scan: the first offset after a segment, and so of the next window, is tested too'
mutation src/encoder/encode.cpp \
  'if (c.CSize >= U) {' \
  'if (c.CSize > U) {' \
  'scan: a candidate whose decoded length equals its compressed length is recorded'
mutation src/codec/scanner.cpp \
  'if (i <= j) return i == j;' \
  'if (i <= j) return true;' \
  'scanner: a first block whose one part ends before the block passes'
# The size discovery
mutation src/codec/size_discovery.cpp \
  'if (res0 > 0 && res0 == res1 && first[0] == second[0]) {' \
  'if (res0 > 0 && res0 == res1) {' \
  'size discovery: the coarse success test without its first-byte comparison'
mutation src/codec/size_discovery.cpp \
  'if (trial.Reach < BestReach) {' \
  'if (trial.Reach <= BestReach) {' \
  'size discovery: the coarse phase stops at a trial that reaches as far as the best'
mutation src/codec/size_discovery.cpp \
  'int64_t FineLength(int32_t k) const { return Base + (SCOUNT - 1) - k; }' \
  'int64_t FineLength(int32_t k) const { return Base + (SCOUNT - 2) - k; }' \
  'size discovery: the fine phase starts one length too low'
mutation src/codec/size_discovery.cpp \
  'const bool single = Base + SCOUNT - 1 > int64_t{OutSize} - 1;' \
  'const bool single = Base + SCOUNT - 1 > int64_t{OutSize};' \
  'size discovery: the fine phase goes on from the bound itself'
mutation src/codec/size_discovery.cpp \
  'std::memset(second, SECOND_FILL, static_cast<size_t>(L));' \
  'std::memset(second, SECOND_FILL, static_cast<size_t>(L - 1));' \
  'size discovery: the second fill misses the top offset of a coarse trial'
# The overlap test
mutation src/encoder/encode.cpp \
  'if (StartPosition1 > x) {' \
  'if (StartPosition1 >= x) {' \
  'overlap: a stream right after an accepted one counts as overlapping'
mutation src/encoder/encode.cpp \
  'RemoveRowsWhere(Corrupted, 1);' \
  'RemoveRowsWhere(Corrupted, 2);' \
  'overlap: overlapping candidates are not dropped'
# The grouping
mutation src/encoder/encode.cpp \
  'if (s + u > DECODESIZE) break;' \
  'if (s + u >= DECODESIZE) break;' \
  'grouping: a group may not reach the bound exactly'
mutation src/container/container_writer.cpp \
  '    total += record.Size;' \
  '    if (&record != &ARecords.front()) total += record.Size;' \
  'grouping: the group total leaves out its first stream'
# The carry-over
mutation src/encoder/encode.cpp \
  'StartPosition2 = static_cast<int32_t>(std::max<int64_t>(k - CHUNKSIZE, 0));' \
  'StartPosition2 = static_cast<int32_t>(std::max<int64_t>(k - CHUNKSIZE + 1, 0));' \
  'carry-over: one byte too many carried into the next window'
mutation src/encoder/encode.cpp \
  'int64_t k = StartPosition2;' \
  'int64_t k = 0;' \
  'carry-over: the first gap of a window starts at offset 0'
mutation src/encoder/encode.cpp \
  'Writer.RawBlock(Window + StartPosition2, static_cast<int32_t>(std::max<int64_t>(E - StartPosition2, 0)));' \
  'Writer.RawBlock(Window, static_cast<int32_t>(E));' \
  'carry-over: the raw block after a carried stream starts at offset 0'
# The verification
mutation src/encoder/verify.cpp \
  'return std::memcmp(ADestination, AFound, static_cast<size_t>(V3)) == 0;' \
  'return std::memcmp(ADestination, AFound, 0) == 0;' \
  'verification: CRC-32 and length only, no byte comparison'
mutation src/encoder/verify.cpp \
  'if (V3 != AFoundSize) return false;' \
  'if (V3 > AFoundSize) return false;' \
  'verification: CRC-32 and the bytes of the shorter result only, no length comparison'
mutation src/encoder/encode.cpp \
  'verdict = static_cast<uint8_t>(COMPRESS_LEVEL);' \
  'verdict = static_cast<uint8_t>(COMPRESS_LEVEL - 1);' \
  'verification: another level is recorded than the one verified'
# Decode's header checks
mutation src/container/container_reader.cpp \
  'if (S <= 0) throw' \
  'if (S < 0) throw' \
  'decode: a stream size of 0 is taken'
mutation src/container/container_reader.cpp \
  'if (T != C) throw' \
  'if (T < C) throw' \
  'decode: a group total above the sum of its sizes is taken'
mutation src/container/container_reader.cpp \
  'if (C > INT32_MAX)' \
  'if (C > 2 * int64_t{INT32_MAX})' \
  'decode: sizes that add up to 2^31 bytes or more are taken'
mutation src/container/container_reader.cpp \
  'if (count < 0) {' \
  'if (count < -1) {' \
  'decode: only -1 ends the container'
# Decode's writer
mutation src/container/container_reader.cpp \
  'if (ALength > 0) AOutput.CopyFrom(AInput, ALength);' \
  'if (ALength > 1) AOutput.CopyFrom(AInput, ALength);' \
  'decode writer: a one-byte gap or raw block is not copied'
mutation src/decoder/decode_pipeline.cpp \
  'FOutput.WriteBuffer(record.Bytes.Get(), record.Rebuilt);' \
  'FOutput.WriteBuffer(record.Bytes.Get(), record.Rebuilt - 1);' \
  'decode writer (several processors): a rebuilt stream loses its last byte'
# The check records
mutation src/container/container_reader.cpp \
  'if (ARestored != ACheck.Crc)' \
  'if (ARestored != ACheck.Crc && ACheck.Block == 0)' \
  'checks: restored bytes are not compared with their check'
mutation src/container/container_reader.cpp \
  'if (FChecked && !FClosed) throw' \
  'if (FChecked && !FClosed && FBlocks == 0) throw' \
  'checks: an end marker without the closing record is taken'
mutation src/container/container_writer.cpp \
  'if (ALength > 0) FCrc = CRC32(FCrc, AData, static_cast<size_t>(ALength));' \
  'if (ALength < 0) FCrc = CRC32(FCrc, AData, static_cast<size_t>(ALength));' \
  'checks: the check of a group leaves out the bytes of its streams'
mutation src/decoder/decode_pipeline.cpp \
  'if (group->HasCheck) VerifyBlock(group->Check, restored);' \
  'if (group->HasCheck && group->Y > 1) VerifyBlock(group->Check, restored);' \
  'checks (several processors): a group of one stream is not verified'
# ------------------------------------------------------------------------------------------------------

count=${#files[@]}
if [ "${1:-}" = "--list" ]; then
  for ((i = 0; i < count; i++)); do printf '%2d  %-30s %s\n' $((i + 1)) "${files[i]}" "${descriptions[i]}"; done
  exit 0
fi
selected=()
if [ $# -eq 0 ]; then
  for ((i = 1; i <= count; i++)); do selected+=("$i"); done
else
  for n in "$@"; do
    if ! [[ $n =~ ^[0-9]+$ ]] || [ "$n" -lt 1 ] || [ "$n" -gt "$count" ]; then
      echo "no mutation $n (1 to $count; --list shows them)" >&2
      exit 2
    fi
    selected+=("$n")
  done
fi

# How often TEXT occurs in FILE, as an exact string.
occurrences() {
  local content rest
  content=$(<"$1")
  rest=${content//"$2"/}
  echo $(((${#content} - ${#rest}) / ${#2}))
}

# Replaces the one occurrence of ORIGINAL in FILE by MUTATED (as exact strings; a quoted replacement
# keeps '&' literal), keeping the file's trailing newlines.
substitute() {
  local path=$1 original=$2 mutated=$3 content
  content=$(
    cat "$path"
    printf x
  )
  content=${content%x}
  printf '%s' "${content/"$original"/"$mutated"}" >"$path"
}

# Every selected mutation must apply to the tree as it stands, before anything is built.
for n in "${selected[@]}"; do
  i=$((n - 1))
  file=${files[i]}
  if [ ! -f "$root/$file" ]; then
    echo "mutation $n did not apply: $file does not exist" >&2
    exit 1
  fi
  found=$(occurrences "$root/$file" "${originals[i]}")
  if [ "$found" -ne 1 ]; then
    echo "mutation $n did not apply: its original text occurs $found times in $file (it must occur once):" >&2
    echo "  ${originals[i]}" >&2
    exit 1
  fi
done

if ! git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "the tree to copy is the one git lists: run this in a git checkout" >&2
  exit 1
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/lzlift-mutate-XXXXXX")
if [ "${LZLIFT_MUTATE_KEEP:-0}" = 1 ]; then
  echo "scratch folder: $scratch"
else
  trap 'rm -rf "$scratch"' EXIT
fi
tree=$scratch/tree
mkdir -p "$tree"
(
  cd "$root"
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' path; do if [ -f "$path" ]; then printf '%s\0' "$path"; fi; done |
    xargs -0 cp --parents -t "$tree"
)
for file in "${files[@]}"; do
  [ -f "$tree/$file" ] || { echo "the copy of the tree lacks $file" >&2; exit 1; }
done
# Fixtures that the tests read from beside the tree.
[ -d "$root/../shared" ] && ln -s "$(cd "$root/../shared" && pwd)" "$scratch/shared"

build() { cmake --build "$tree/build" -j "$jobs" >"$1" 2>&1; }
suite() { ctest --test-dir "$tree/build" -j "$jobs" --timeout "$timeout" >"$1" 2>&1; }
# The names of the tests that failed, the first three of them.
failed_tests() {
  local names
  mapfile -t names < <(sed -nE 's/^[[:space:]]*[0-9]+ - (.*) \([^)]*\)$/\1/p' "$1")
  if [ ${#names[@]} -gt 3 ]; then
    echo "${names[*]:0:3} and $((${#names[@]} - 3)) more"
  elif [ ${#names[@]} -gt 0 ]; then
    echo "${names[*]}"
  else
    echo "a failure outside the tests (see the log)"
  fi
}

echo "== the unchanged copy"
cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$scratch/configure.log" 2>&1 ||
  { cat "$scratch/configure.log"; exit 1; }
build "$scratch/build-0.log" || { tail -n 40 "$scratch/build-0.log"; exit 1; }
if ! suite "$scratch/suite-0.log"; then
  echo "the unchanged copy fails its suite, so no mutant can be judged: $(failed_tests "$scratch/suite-0.log")" >&2
  exit 1
fi
grep -E 'tests passed' "$scratch/suite-0.log" || true

killed=0
survived=()
unbuilt=()
for n in "${selected[@]}"; do
  i=$((n - 1))
  file=${files[i]}
  cp "$tree/$file" "$scratch/pristine"
  substitute "$tree/$file" "${originals[i]}" "${mutateds[i]}"
  if cmp -s "$tree/$file" "$scratch/pristine"; then
    echo "mutation $n did not apply: $file is unchanged" >&2
    exit 1
  fi
  started=$SECONDS
  if ! build "$scratch/build-$n.log"; then
    result="did not build"
    unbuilt+=("$n")
  elif suite "$scratch/suite-$n.log"; then
    result="survived"
    survived+=("$n")
  else
    result="killed by $(failed_tests "$scratch/suite-$n.log")"
    killed=$((killed + 1))
  fi
  # A plain copy gives the file a new time, so the next build compiles it again.
  cp "$scratch/pristine" "$tree/$file"
  printf '%2d  %-88s %s (%ds)\n' "$n" "${descriptions[i]}" "$result" $((SECONDS - started))
done
# A kept scratch build is left as the unchanged tree.
if [ "${LZLIFT_MUTATE_KEEP:-0}" = 1 ]; then build "$scratch/build-restore.log" || true; fi

echo
echo "${#selected[@]} mutations: $killed killed, ${#survived[@]} survived${survived:+ (${survived[*]})}," \
  "${#unbuilt[@]} did not build${unbuilt:+ (${unbuilt[*]})}"
