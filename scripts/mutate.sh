#!/usr/bin/env bash
# mutate.sh - puts small deliberate faults into the core's decisions, one at a time, and tells for each
# whether the plain suite notices it (killed) or not (survived). A tool for whoever changes the core,
# run by hand; it takes minutes.
#
#   scripts/mutate.sh          every mutation of the table
#   scripts/mutate.sh 3 7      only mutations 3 and 7
#   scripts/mutate.sh --list   the table, numbered
#   scripts/mutate.sh --check  only whether every mutation applies: nothing is built (seconds; the
#                              test command runs it as the CTest test mutations_apply)
#   scripts/mutate.sh --smoke  the first mutation alone, which the suite must kill: the whole
#                              machinery once (a few minutes; ctest -L mutate-smoke in a build
#                              configured with -DLZLIFT_MUTATE_SMOKE=ON)
#
# It copies the working tree (tracked and untracked files, not the ignored ones such as build dirs)
# to a scratch folder, builds it there and checks that the unchanged copy passes. Then, for each
# mutation: apply it, build, run the plain suite with ctest, put the file back. Each mutation is an
# exact text substitution in one file; one whose original text is not found exactly once stops the
# script before anything is built, so a mutation that the code has moved away from cannot pass
# unnoticed. Exit status 0 unless a mutation does not apply or does not build, or the unchanged copy
# fails (and, with --smoke, unless the first mutation survives).
#
#   LZLIFT_MUTATE_JOBS     build and test jobs (default 8)
#   LZLIFT_MUTATE_TIMEOUT  seconds one test may take before it counts as failed (default 300)
#   LZLIFT_MUTATE_KEEP=1   keep the scratch folder and its logs
set -euo pipefail
# Everything below is one compound command, read whole before it runs: an edit of this file while a
# run goes on (it takes minutes) cannot change or break that run.
{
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
# The scan and its walk
mutation src/codec/levels.cpp \
  'case 2: return {1, 2};' \
  'case 2: return {1, 1};' \
  'verification: a stream of codec class 2 is tried with codec 9 alone'
mutation src/encoder/encode_scheduler.cpp \
  'FWalked = c.Offset + c.CSize;' \
  'FWalked = c.Offset + 1;' \
  'scan: a recorded candidate is not jumped over'
mutation src/encoder/encode_scheduler.cpp \
  'if (p >= pieceEnd) break;' \
  'if (p > pieceEnd) break;' \
  'scan: the first offset after a piece, and so of the next segment, is tested too'
mutation src/encoder/encode_scheduler.cpp \
  'if (c.CSize >= decoded) {' \
  'if (c.CSize > decoded) {' \
  'scan: a candidate whose decoded length equals its compressed length is recorded'
mutation src/codec/scanner.cpp \
  'if (i <= j) return i == j;' \
  'if (i <= j) return true;' \
  'scanner: a first block whose one part runs past the block'"'"'s end passes'
# The scheduler of sizings
# Survives, and writes the same: a covered candidate is then sized for nothing when the one that
# covers it is recorded, but sizings end without waiting for anything, so the memory comes back.
# A fault of work and memory, not of output; no test can tell when it happens without timing.
mutation src/encoder/encode_scheduler.cpp \
  '} else if (c.Offset < coverEnd) {' \
  '} else if (c.Offset < 0) {' \
  'scheduler: a candidate inside one still being sized takes memory before the walk knows it is needed'
mutation src/encoder/encode_scheduler.cpp \
  'return AEntry.Result.OverBudget && AEntry.Result.Cost <= WalkCap(c);' \
  'return false;' \
  'scheduler: a sizing ahead that gave up short of what the walk may spend is not sized again'
mutation src/encoder/encode_scheduler.cpp \
  'FWalkCost += charged;' \
  'FWalkCost += 0;' \
  'scheduler: the walk is not charged for the trials it used'
# Survives, equivalent with a library that decodes consistently: a real stream is found by the pair
# at its bound and the first near trial (the reach points at its length), which FindingWork covers.
mutation src/encoder/encode_scheduler.cpp \
  'const int64_t free = decoded > 0 ? std::min(r.Cost, FindingWork(decoded, c.DSize)) : 0;' \
  'const int64_t free = decoded > 0 ? r.Cost : 0;' \
  'scheduler: finding a stream is free however much it cost'
# The size discovery
mutation src/codec/size_discovery.cpp \
  'if (res0 == L && res1 == L && AFirst[0] == ASecond[0]) {' \
  'if (res0 == L && res1 == L) {' \
  'size discovery: the coarse success test without its first-byte comparison'
mutation src/codec/size_discovery.cpp \
  'if (trial.Reach < Phase.BestReach) {' \
  'if (trial.Reach <= Phase.BestReach) {' \
  'size discovery: the coarse phase stops at a trial that reaches as far as the best'
mutation src/codec/size_discovery.cpp \
  'int64_t top = base + SCOUNT - 1;' \
  'int64_t top = base + SCOUNT - 2;' \
  'size discovery: the fine phase starts one length too low'
# Survives, equivalent: the two differ only when the fine window's top is the bound itself, which
# takes the best reach of the pair at the bound, whose whole window the near phase has tried already.
mutation src/codec/size_discovery.cpp \
  '} else if (top > int64_t{OutSize} - 1) {' \
  '} else if (top > int64_t{OutSize}) {' \
  'size discovery: the fine phase goes on from the bound itself'
mutation src/codec/size_discovery.cpp \
  'std::memset(ASecond, SECOND_FILL, static_cast<size_t>(L));' \
  'std::memset(ASecond, SECOND_FILL, static_cast<size_t>(L - 1));' \
  'size discovery: the second fill misses the top offset of a coarse trial'
# The grouping
mutation src/encoder/window_writer.cpp \
  'if (s + u > DECODESIZE) break;' \
  'if (s + u >= DECODESIZE) break;' \
  'grouping: a group may not reach the bound exactly'
mutation src/container/container_writer.cpp \
  '    total += record.Size;' \
  '    if (&record != &ARecords.front()) total += record.Size;' \
  'grouping: the group total leaves out its first stream'
# The carry-over
mutation src/encoder/window_writer.cpp \
  'AStartPosition2 = static_cast<int32_t>(std::max<int64_t>(k - CHUNKSIZE, 0));' \
  'AStartPosition2 = static_cast<int32_t>(std::max<int64_t>(k - CHUNKSIZE + 1, 0));' \
  'carry-over: one byte too many carried into the next window'
mutation src/encoder/window_writer.cpp \
  'int64_t k = AStartPosition2;' \
  'int64_t k = 0;' \
  'carry-over: the first gap of a window starts at offset 0'
mutation src/encoder/window_writer.cpp \
  'AWriter.RawBlock(AWindow.Memory + AStartPosition2, static_cast<int32_t>(length),' \
  'AWriter.RawBlock(AWindow.Memory, static_cast<int32_t>(length),' \
  'carry-over: the raw block after a carried stream starts at offset 0'
# The verification and the shared tries
mutation src/encoder/verify.cpp \
  'return {std::memcmp(ADestination, AFound, static_cast<size_t>(V3)) == 0, V3};' \
  'return {std::memcmp(ADestination, AFound, 0) == 0, V3};' \
  'verification: CRC-32 and length only, no byte comparison'
mutation src/encoder/verify.cpp \
  '!= AChecksum || V3 != AFoundSize) return {false, V3};' \
  '!= AChecksum || V3 > AFoundSize) return {false, V3};' \
  'verification: CRC-32 and the bytes of the shorter result only, no length comparison'
mutation src/encoder/verify.cpp \
  'ATries.Spent += cost;' \
  'ATries.Spent += 0;' \
  'shared tries: tries cost the walk nothing, so its bound never passes a pair over'
mutation src/encoder/verify.cpp \
  'result = static_cast<int8_t>(state | GUESSED);' \
  'result = static_cast<int8_t>(SAME | GUESSED);' \
  'shared tries: a guess that did not reproduce stands for one that did'
mutation src/encoder/verify.cpp \
  'if ((state & GUESSED) != 0) AWork.AddSpeculative(AOption, FInput.DecodedSize, -1);' \
  'if ((state & GUESSED) == 0) AWork.AddSpeculative(AOption, FInput.DecodedSize, -1);' \
  'shared tries: a guess that the walk used stays counted as speculative'
# The level order
mutation src/encoder/level_order.cpp \
  'FWeight[i] = FWeight[i] / 2 + AKept[i];' \
  'FWeight[i] = AKept[i];' \
  'level order: only the last window weighs'
mutation src/encoder/level_order.cpp \
  'if (AKept[i] > 0) FKnown |=' \
  'if (AKept[i] > 1) FKnown |=' \
  'level order: a pair kept once in a window is not learnt'
mutation src/encoder/level_order.cpp \
  '[](int32_t a, int32_t b) { return speed_tenths(LevelOf(a)) > speed_tenths(LevelOf(b)); });' \
  '[](int32_t a, int32_t b) { return speed_tenths(LevelOf(a)) < speed_tenths(LevelOf(b)); });' \
  'level order: a search for an unknown pair tries the slowest first'
# The work queue
mutation src/tasks/work_queue.h \
  'return a.Priority != b.Priority ? a.Priority > b.Priority : a.Order > b.Order;' \
  'return a.Order > b.Order;' \
  'work queue: jobs run in the order posted, whatever their priority'
mutation src/tasks/work_queue.cpp \
  'if (FJobs.empty()) return;  // stopping, and nothing left to run' \
  'if (FStopping) return;' \
  'work queue: stopping drops the jobs still queued'
mutation src/tasks/work_queue.cpp \
  '    if (FClosed) return;' \
  '    if (FClosed && FActive < 0) return;' \
  'shared work: a helper that arrives after Close runs the body'
# The buffer pool
mutation src/tasks/buffer_pool.cpp \
  'if (FUsed + size + AHeadroom > FLimit) return buffer;' \
  'if (FUsed + size > FLimit) return buffer;' \
  'buffer pool: a new buffer is granted without the headroom asked to stay free'
mutation src/tasks/buffer_pool.cpp \
  'while (FUsed + FCached + size > FLimit && !FFree.empty()) {' \
  'while (FUsed + size > FLimit && !FFree.empty()) {' \
  'buffer pool: kept buffers are not freed to make room, so the pool passes its limit'
mutation src/tasks/buffer_pool.cpp \
  'return std::min(Rounded(ASize), std::max(ASize, FLimit));' \
  'return Rounded(ASize);' \
  'buffer pool: a request within a limit off the grain is rounded past it'
mutation src/tasks/buffer_pool.cpp \
  '  FFreed.NotifyAll();' \
  '  if (FUsed < 0) FFreed.NotifyAll();' \
  'buffer pool: a buffer that comes back wakes no Take that waits'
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
  'AOutput.CopyFrom(FInput, ACount);' \
  'AOutput.CopyFrom(FInput, ACount == 1 ? 0 : ACount);' \
  'decode writer: a one-byte gap or raw block is not copied'
mutation src/decoder/decode_pipeline.cpp \
  'WriteHeld(record.Bytes, record.Rebuilt.Result);' \
  'WriteHeld(record.Bytes, record.Rebuilt.Result - 1);' \
  'decode writer (several processors): a rebuilt stream loses its last byte'
# The check records
mutation src/container/container_reader.cpp \
  'if ((ACheck.Running ? ARestored.Running : ARestored.Block) == ACheck.Crc) return;' \
  'if (!ACheck.Running || ARestored.Running == ACheck.Crc) return;' \
  'checks: restored bytes are not compared with their block check'
mutation src/container/container_reader.cpp \
  'if (FChecked && !FClosed) throw' \
  'if (FChecked && !FClosed && FBlocks == 0) throw' \
  'checks: an end marker without the closing record is taken'
mutation src/container/container_writer.cpp \
  'void TContainerWriter::StoodFor(int32_t ALength, uint32_t ACrc) {' \
  'void TContainerWriter::StoodFor(int32_t ALength, uint32_t ACrc) { if (ALength > 0) return;' \
  'checks: the check of a group leaves out the bytes of its streams'
mutation src/decoder/decode_pipeline.cpp \
  'if (group->HasCheck) VerifyBlock(group->Check, restored);' \
  'if (group->HasCheck && group->Streams > 1) VerifyBlock(group->Check, restored);' \
  'checks (several processors): a group of one stream is not verified'
# The verification plan and the recorder
mutation src/encoder/search_pacing.h \
  'FGap = std::min(FGap + 1, MAX_GAP);' \
  'FGap = MAX_GAP;' \
  'plan: after a search that teaches nothing, no row of the window searches again'
mutation src/encoder/verify_plan.cpp \
  '  FSteps.push_back(FPlan.Levels());
  return true;' \
  '  return true;' \
  'plan: the rows of a window do not try what a search taught'
mutation src/encoder/verify_plan.h \
  '(ARow.Pilot || (ARow.Sample && stage >= 1) || stage == 2);' \
  '(ARow.Pilot || (ARow.Sample && stage >= 1) || stage == 2 || ARow.Offset % 2 == 0);' \
  'plan: some rows start before their pilot has taught them, so timing decides what they try'
mutation src/encoder/verify_plan.cpp \
  'if (ARow.Wasted || ARow.Verdict != 0) return;' \
  'if (ARow.Wasted) return;' \
  'plan: the tries of kept rows count as waste, so known levels a bound passed over go untried'
mutation src/encoder/row_recorder.cpp \
  'if (AStartPosition1 > x) {' \
  'if (AStartPosition1 >= x) {' \
  'recorder: a row that begins on the byte after the stream accepted before it is dropped'
mutation src/encoder/row_recorder.cpp \
  '    row.Verdict = decided.Verdict;' \
  '    row.Verdict = row.RepeatOf >= 0 ? 0 : decided.Verdict;' \
  'recorder: a stream its window holds again is not kept'
mutation src/encoder/decided_streams.cpp \
  'if (entry.Class == AClass && std::memcmp(entry.Bytes.data(), ABytes, static_cast<size_t>(ACSize)) == 0)' \
  'if (entry.Class == AClass && (std::memcmp(entry.Bytes.data(), ABytes, static_cast<size_t>(ACSize)) == 0 || ACSize > 0))' \
  'decided streams: a stream with the length and CRC-32 of one an earlier window kept takes its decision'
mutation src/encoder/row_guesses.cpp \
  'const TSharedTries::TInput input{FStore.Memory() + ARow.StorePosition,' \
  'const TSharedTries::TInput input{FStore.Memory() + ARow.StorePosition + 1,' \
  'recorder: the deferred pairs tried ahead are tried on the wrong decoded bytes'
mutation src/encoder/verify.cpp \
  '    if (result == 1 || result == 2)' \
  '    if (result == 1 || result == 2 || result == TGuessedTry::MAKING)' \
  'verification: guesses extended by more pairs take one still being made as made'
mutation src/encoder/row_recorder.cpp \
  '      row.Decoded.Release();
      gave = true;' \
  '      gave = true;' \
  'recorder: rows that wait with their decoded bytes keep them when the scan waits for memory'
mutation src/encoder/row_recorder.cpp \
  '  for (TRow& row : FRows) Recall(row);' \
  '  for (TRow& row : FRows) (void)row;' \
  'recorder: a window held back while the window before ends does not take what that window kept'
# The hints, the samples and the probes
mutation src/encoder/verify.h \
  'return Above[k] < level && level < Below[k];' \
  'return (Above[k] < level && level < Below[k]) || level != 0;' \
  'hints: the lengths of failed tries point nowhere, so tries keep their given order'
mutation src/encoder/verify_plan.cpp \
  '    known_among(ARow.Tries.Deferred & ~ARow.Tries.Tried);' \
  '    known_among(0);' \
  'plan: a row never tries the known pairs that its hints pointed away from'
mutation src/encoder/verify_plan.cpp \
  'tries.Defer = AAt >= FDecided;' \
  'tries.Defer = true;' \
  'plan: a row the walk has decided defers what a later search teaches, and never tries it'
mutation src/encoder/verify_plan.cpp \
  'FSampling[g] = option != 0 && FSamplesWanted[g] > 0;' \
  'FSampling[g] = FSamplesWanted[g] > 0;' \
  'plan: the samples search after a foreign pilot too, so a foreign first window searches with every one'
mutation src/encoder/verify_plan.cpp \
  '      if (cost > most) break;
      tries.Levels.Add(option);' \
  '      if (cost > most * 0) break;
      tries.Levels.Add(option);' \
  'plan: no row probes the cheapest pairs that are not known'
mutation src/encoder/verify_plan.h \
  'return SearchesFirst(ARow) && !ARow.Pilot && ARow.Verdict != 0 &&' \
  'return SearchesFirst(ARow) && !ARow.Pilot && ARow.Verdict == 255 &&' \
  'plan: a sample that its own search reproduced does not count as a search that taught, so the rows after it wait longer for their turn'
# ------------------------------------------------------------------------------------------------------

count=${#files[@]}
if [ "${1:-}" = "--list" ]; then
  for ((i = 0; i < count; i++)); do printf '%2d  %-30s %s\n' $((i + 1)) "${files[i]}" "${descriptions[i]}"; done
  exit 0
fi
check_only=0
smoke=0
case "${1:-}" in
  --check) check_only=1; shift ;;
  --smoke) smoke=1; shift; set -- 1 ;;
esac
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

# Every selected mutation must apply to the tree as it stands, before anything is built; each one that
# does not is named.
dead=0
for n in "${selected[@]}"; do
  i=$((n - 1))
  file=${files[i]}
  if [ ! -f "$root/$file" ]; then
    echo "mutation $n did not apply: $file does not exist" >&2
    dead=$((dead + 1))
    continue
  fi
  found=$(occurrences "$root/$file" "${originals[i]}")
  if [ "$found" -ne 1 ]; then
    echo "mutation $n did not apply: its original text occurs $found times in $file (it must occur once):" >&2
    echo "  ${originals[i]}" >&2
    dead=$((dead + 1))
  fi
done
[ "$dead" -eq 0 ] || exit 1

if [ "$check_only" = 1 ]; then
  echo "all ${#selected[@]} mutations apply"
  exit 0
fi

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
# The tests labelled mutate are about this script itself: a mutated tree fails them by design.
suite() { ctest --test-dir "$tree/build" -j "$jobs" --timeout "$timeout" -LE mutate >"$1" 2>&1; }
# The names of the tests that failed, the first three of them.
failed_tests() {
  local names
  # Only the list after "The following tests FAILED:", not the skipped tests listed before it.
  mapfile -t names < <(sed -n '/^The following tests FAILED:/,$p' "$1" |
    sed -nE 's/^[[:space:]]*[0-9]+ - (.*) \([^)]*\)$/\1/p')
  if [ ${#names[@]} -gt 3 ]; then
    echo "${names[*]:0:3} and $((${#names[@]} - 3)) more"
  elif [ ${#names[@]} -gt 0 ]; then
    echo "${names[*]}"
  else
    echo "a failure outside the tests (see the log)"
  fi
}

echo "== the unchanged copy"
cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLZLIFT_TEST_TIMEOUT="$timeout" \
  >"$scratch/configure.log" 2>&1 ||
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
if [ "$smoke" = 1 ] && [ "$killed" -ne 1 ]; then
  echo "the first mutation was not killed: the suite, or this script, no longer notices a fault" >&2
  exit 1
fi
if [ ${#unbuilt[@]} -gt 0 ]; then
  echo "a mutation that does not build tests nothing: mend its text" >&2
  exit 1
fi
exit 0
}
