// verify_plan.h - what each row of a window tries, and when: the verification's decisions, apart
// from the threads that carry them out (row_recorder.h).
//
// What a row tries depends only on the window's rows and on their verdicts taken in input order,
// never on when a try ends or on how many processors make them. The plan is the whole of that: it is used by
// one thread, holds no thread, queue or buffer, and every answer it gives is a function of the rows
// recorded and of the verdicts and costs handed to it. Written as one walk through the window, one row
// at a time, a group of codec classes (classes 0 and 1; class 2; class 3) goes:
//
// 1. Its pilot, the window's first row of the group, tries the known pairs of its class (the learnt
//    order, TLevelOrder) and then searches the others. What it taught (TLevelOrder::After) is what
//    every other row of the group tries first. In a group that the run has learnt nothing of, and
//    whose pilot a pair reproduced, the next SAMPLES rows of the group (its samples) then try what the
//    pilot taught and search the others as far as SAMPLE_SEARCH of a try of 8, side by side; the
//    other rows try what the pilot and the samples kept, by share against cost
//    (TLevelOrder::Sampled): a window's first tries are most of its work, and one pilot tells little
//    of how they are best ordered. The search walk takes the samples as any other rows.
// 2. The group's other rows try the known pairs; in a class that two codecs write (class 2), every
//    SCOUT_EVERY-th row is a scout that does so, and the rows between scouts (steered rows) try the
//    pairs their nearest scouts before and after were kept with first. Steered rows start once the
//    scouts have passed through step 3.
// 3. A search walk (TSearchWalk) through the rows in input order: a row that nothing has reproduced
//    searches the pairs it has not tried when its pacing (TSearchPacing) gives it the turn; a search
//    that teaches a pair puts that pair first for the group, and every row that nothing has
//    reproduced tries it. With steered rows the scouts make one such walk before the steered rows
//    start, and all rows make one after.
//
// A row's first tries end with a probe: the cheapest pairs that are not known, while they cost at
// most PROBE_SHARE of a try of 8 of the row (the hyperfast to fast levels of a codec). A pair that few
// rows of the window share is then found by any of them when it is cheap, without a turn to search,
// and the walk, when it decides such a row, teaches it to the others as a search would.
//
// A row's tries follow what the lengths of its failed tries point to (TLevelHints): the pairs they
// point to first, in the order given. Its tries of the known pairs leave those they point away from
// (Deferred) for the search walk: a row's search tries first what they point to, and a row that does
// not search tries its deferred pairs when the walk decides it. So every row tries every known pair,
// as before, and only the order changes.
//
// A row whose compressed bytes an earlier row of the window holds (RepeatOf) takes part in none of
// this: it takes that row's verdict.
//
// A row's tries are bounded by its work cap, all but the cheapest of the known pairs it tries first:
// its own share (per byte of the row) and what it lacks of a search of every pair, taken from the
// window's allowance in input order. A row whose bound passed over known pairs is given them once
// more by the search walk, in input order, while the tries of the rows before it that kept nothing
// have cost less than the window's allowance: input that claims huge decoded lengths and that no
// pair reproduces costs one cheap try per stream once that is spent, however many pairs the run has
// learnt, while a window of real streams, which keep what they try, is never short of its tries.
//
// The workers may make a row's tries in any order and ahead of time; the dispatcher takes their
// results only as this walk would have them (TSharedTries replays the walk), so the outcome is the
// walk's.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "codec/levels.h"
#include "encoder/level_order.h"
#include "encoder/search_pacing.h"
#include "encoder/verify.h"
#include "tasks/buffer_pool.h"

// One row of a window: a sized candidate, where its decoded bytes are, and its verification.
//
// Who owns what: the fields up to RepeatOf are written by the encoding thread when the row is
// recorded (Dropped, and RepeatOf again, at the window's end, with no job running), before any job of
// the row is posted, and are only read after that. The verification's fields belong to the row's job while
// the row is not Idle (a row has at most one job at a time) and to the encoding thread while it is: the job
// stores Done with release as its last touch of them, the encoding thread loads it with acquire.
struct TRow {
  int64_t Offset = 0;         // window offset of the bytes found
  int32_t CSize = 0;          // their length
  int32_t Unpacked = 0;       // the decoded length
  int64_t StorePosition = 0;  // where the decoded bytes are in the window's Store
  uint32_t Checksum = 0;      // CRC-32 of the bytes found
  int32_t Class = 0;          // codec class
  bool Pilot = false;         // the window's first row of its group of classes
  bool Sample = false;        // one of the rows after it that may search before the others start
  bool Scout = false;    // verified without waiting for others' verdicts (every row of a one-codec class)
  double WorkCap = 0;    // what its tries beyond the free ones may cost, in level-8 equivalents
  bool Dropped = false;  // it begins inside a stream accepted before it: never written
  // An earlier row of the window whose compressed bytes are the same (length, CRC-32, then every
  // byte): the row takes its decision and is never tried itself. -1 for none.
  int32_t RepeatOf = -1;
  // The pairs that a copy of its bytes in an earlier window tried, none of which gave it back: its
  // tries pass over them (they count as tried from the start).
  TLevelMask TriedBefore = 0;

  // The verification.
  bool Started = false;  // a job of it has been posted (encoding thread)
  std::atomic<bool> Done{false};
  TTries Tries;             // what its job tries, then what its tries so far have done
  bool Search = false;      // its tries have gone beyond the known pairs
  bool Retried = false;     // the search walk has given it the known pairs its bound passed over
  bool Wasted = false;      // the search walk has counted its tries as the window's waste
  uint8_t Verdict = 0;      // the low 8 bits of the option value that reproduced it, 0 while none has
  TPoolBuffer Decoded;      // its decoded bytes while Store may still grow (its first job's), else empty
  TPoolBuffer Destination;  // room for its first job's result, when the pool had it then
  std::shared_ptr<TGuesses> Guesses;  // its tries made ahead, or null

  // Its last job has ended: the verification's fields are the encoding thread's.
  bool Idle() const { return Started && Done.load(std::memory_order_acquire); }
};

// A deque: a job holds a reference to its row while the scan appends rows behind it.
using TRows = std::deque<TRow>;

class TVerifyPlan {
 public:
  static constexpr int32_t SCOUT_EVERY = 8;
  // The rows after the pilot of a group that the run has learnt nothing of that search before the
  // others start.
  static constexpr size_t SAMPLES = 15;
  // How far a sample's search goes, against a try of 8 of the row.
  static constexpr double SAMPLE_SEARCH = 0.5;
  // What the probe at the end of a row's first tries may cost, against a try of 8 of the row.
  static constexpr double PROBE_SHARE = 0.125;
  using TClassLevels = std::array<TLevelList, 4>;

  // A row's tries may cost AVerifyPerByte level-8 equivalents per byte it holds in the input, its
  // first try whatever it costs; a row for which that is short of a search of every pair takes what
  // it lacks from AVerifyAllowance, which the rows of a window share in input order.
  TVerifyPlan(int64_t AVerifyPerByte, int64_t AVerifyAllowance)
      : FVerifyPerByte(AVerifyPerByte), FVerifyAllowance(AVerifyAllowance) {}

  // A window begins, without its order: no row may start before TakeOrder.
  void BeginWindow();
  // The learnt order the window's rows try the known pairs in; AOrder stays unchanged until the
  // window ends. The pilots of ARows, the rows recorded before, are chosen now.
  void TakeOrder(const TLevelOrder& AOrder, TRows& ARows);
  bool HasOrder() const { return FOrder != nullptr; }

  // Row ARows.back() has just been recorded, in input order: sets its Scout and WorkCap, and its
  // Pilot and Sample once the window has its order.
  void Add(TRows& ARows);
  // The rows of classes that the same codecs write form a group, named by its first codec index.
  static int32_t Group(int32_t AClass) { return CodecsOfClass(AClass).First; }
  // The pilot row of group AGroup, -1 before one.
  int32_t Pilot(int32_t AGroup) const { return FPilots[static_cast<size_t>(AGroup)]; }
  // Its sample rows, in input order; they start once the pilot is decided, with what it taught.
  const std::vector<int32_t>& Samples(int32_t AGroup) const { return FSamples[static_cast<size_t>(AGroup)]; }
  // The window's scan has ended: no more rows come, so none is to wait for further samples.
  void EndScan() { FScanned = true; }
  // A row of a class that two codecs write, neither a scout nor a pilot: it waits for the scouts' walk.
  static bool Steered(const TRow& ARow) {
    return CodecsOfClass(ARow.Class).Count > 1 && !ARow.Scout && !ARow.Pilot && !ARow.Sample;
  }
  // Row ARow may start its first tries now: it is no repeat, it is not steered, and it is a pilot, a
  // sample whose pilot is decided, or its group has learnt from its pilot and samples.
  bool MayStart(const TRow& ARow) const {
    const int32_t stage = FStage[static_cast<size_t>(Group(ARow.Class))];
    return HasOrder() && ARow.RepeatOf < 0 && !Steered(ARow) &&
           (ARow.Pilot || (ARow.Sample && stage >= 1) || stage == 2);
  }
  // Row ARow's first tries go on to a search: it is a pilot, or a sample of a group whose pilot was
  // kept.
  bool SearchesFirst(const TRow& ARow) const {
    return ARow.Pilot || (ARow.Sample && FSampling[static_cast<size_t>(Group(ARow.Class))]);
  }
  // Row ARow is a sample that its own search reproduced, beyond what its pilot taught.
  bool FoundBySample(const TRow& ARow) const {
    return SearchesFirst(ARow) && !ARow.Pilot && ARow.Verdict != 0 &&
           (FPiloted[static_cast<size_t>(ARow.Class)] & LevelBit(OptionOfByte(ARow.Verdict))) == 0;
  }
  // Group AGroup: 0 while its pilot is undecided, 1 while its samples are, 2 once it has learnt from
  // them (Settle).
  int32_t Stage(int32_t AGroup) const { return FStage[static_cast<size_t>(AGroup)]; }
  // The tries of row AIndex's first job. A steered row's only once the scouts' walk has ended.
  TTries FirstTries(const TRows& ARows, size_t AIndex) const;
  // True once group AGroup's rows after its pilot and samples have their pairs; learns them from the
  // pilot when its verification has ended, then from the samples when theirs have, once the group
  // has all its samples or the scan has ended (ARows: the window's rows).
  bool Settle(int32_t AGroup, const TRows& ARows);

  // For the search walks.
  TSearchPacing& Pacing(int32_t AClass) { return FPacing[static_cast<size_t>(Group(AClass))]; }
  const TClassLevels& Levels() const { return FLevels; }
  // A search of a row of class AClass found AOption: it comes first for the classes of its group.
  void Taught(int32_t AClass, int32_t AOption);
  // What the tries of the window's rows that kept nothing may still cost before the known pairs
  // that a bound passed over are no longer given again.
  double WasteLeft() const { return static_cast<double>(FVerifyAllowance) - FWaste; }
  // The walk is done with row ARow: when nothing reproduced it, its tries count as waste, and ALater
  // more for tries it is still to make.
  void Waste(TRow& ARow, double ALater = 0);

 private:
  const int64_t FVerifyPerByte;
  const int64_t FVerifyAllowance;
  double FAllowanceLeft = 0;            // of the window's
  std::array<int32_t, 4> FClassRows{};  // per class: its rows recorded in the window
  std::array<int32_t, CODEC_COUNT> FPilots{-1, -1, -1, -1};
  std::array<std::vector<int32_t>, CODEC_COUNT> FSamples;
  std::array<size_t, CODEC_COUNT>
      FSamplesWanted{};                       // per group: SAMPLES while the run knows none of its pairs
  std::array<bool, CODEC_COUNT> FSampling{};  // per group: its samples search (its pilot was kept)
  bool FScanned = false;
  // Row ARow, the last recorded or one recorded before the order: a pilot or a sample when its group
  // wants one.
  void ChoosePilot(TRow& ARow, int32_t AIndex);
  const TLevelOrder* FOrder = nullptr;
  TClassLevels FLevels;                       // per class: the known pairs, in the order rows try them
  std::array<int32_t, CODEC_COUNT> FStage{};  // per group: Stage
  std::array<TLevelMask, 4> FPiloted{};       // per class: the pairs its samples try before they search
  std::array<TSearchPacing, CODEC_COUNT> FPacing{};
  double FWaste = 0;  // the cost of the tries of the rows the walks were done with that kept nothing
};

// One search walk through the rows ARows (indices into the window's rows, in input order), as the
// dispatcher carries it out: the rows' jobs may end in any order; the walk decides in input order.
// The steps are the known pairs after each search that taught one (the first: those known when the
// walk begins); every row that nothing has reproduced is given the pairs of every step that it has
// not tried, in the order the steps taught them.
class TSearchWalk {
 public:
  TSearchWalk(TVerifyPlan& APlan, std::vector<int32_t> ARows);

  size_t Count() const { return FRows.size(); }
  int32_t Row(size_t AAt) const { return FRows[AAt]; }
  // The entry of window row ARow in the walk, or Count() when it has none.
  size_t Find(int32_t ARow) const;
  // Entry AAt, idle: the tries of the steps it has not been given, with the pairs it has not tried
  // (none: Levels.Count is 0); it counts as given them. An entry that the walk has not decided yet
  // leaves those its hints point away from for then (when that is all its tries would do, they are
  // marked so in ARow at once, with no tries to make); one it has decided tries them all.
  TTries CatchUp(size_t AAt, TRow& ARow);
  // Entry AAt has tried every pair given so far and has no job.
  bool Settled(size_t AAt, const TRow& ARow) const { return ARow.Idle() && FCaught[AAt] == FSteps.size(); }
  // What the walk does with the tries Decide gives: Search, its search (then Searched follows once it
  // is idle); Again, the known pairs its bound passed over (then Decide again once it is settled);
  // Leave, the known pairs its hints pointed away from, which the walk does not wait for: it is done
  // with the entry, and has counted them as made and as waste whatever they find.
  enum class TNext { Search, Again, Leave };
  // Entry AAt is settled and every entry before it has been decided: the tries it makes now, or none
  // (Levels.Count is 0: the walk is done with it), and ANext what they are.
  TTries Decide(size_t AAt, TRow& ARow, TNext& ANext);
  // Entry AAt's search has ended: true when it taught a pair new to the window, which is then a step.
  bool Searched(size_t AAt, TRow& ARow);
  // After Decide gave entry AAt nothing more to try: true when its own tries found a pair new to the
  // window, which is then a step (the rows that nothing has reproduced try it).
  bool TaughtBy(size_t AAt) const { return FTaughtBy == AAt; }

  // Carries the walk out over ARows, the window's rows, and returns once every entry is decided:
  // APost(row, tries, search, waited) posts a job that makes the tries of window row `row` (waited:
  // the walk waits for it before it goes on; TRow says whose its
  // fields are meanwhile); AWait(ready, ended) returns once ready() holds, and before each look at it
  // calls ended(row) for each window row whose job has ended since the last call. A search starts
  // once the entries before it are decided, a row's catching up as soon as its last job has ended;
  // what is decided is the same whatever order the jobs end in.
  template <class TPost, class TWait>
  void Run(TRows& ARows, TPost&& APost, TWait&& AWait);

 private:
  TVerifyPlan& FPlan;
  const std::vector<int32_t> FRows;
  std::vector<TVerifyPlan::TClassLevels> FSteps;
  std::vector<size_t> FCaught;  // per entry: the steps whose pairs it has been given
  std::vector<bool> FTurned;    // per entry: it has asked its pacing for its turn
  size_t FTaughtBy = SIZE_MAX;  // the entry whose own tries taught the last step so
  size_t FDecided = 0;          // the entries before this one are decided
};

template <class TPost, class TWait>
void TSearchWalk::Run(TRows& ARows, TPost&& APost, TWait&& AWait) {
  const size_t n = Count();
  const auto row_of = [&](size_t AAt) -> TRow& { return ARows[static_cast<size_t>(Row(AAt))]; };
  // Entry AAt, idle, is given the pairs of the steps it lacks, in one job.
  const auto catch_up = [&](size_t AAt) {
    const TTries tries = CatchUp(AAt, row_of(AAt));
    if (tries.Levels.Count > 0) APost(static_cast<size_t>(Row(AAt)), tries, row_of(AAt).Search, false);
  };
  const auto ended = [&](int32_t ARow) {
    const size_t at = Find(ARow);
    if (at < n && row_of(at).Idle()) catch_up(at);
  };
  const auto wait_for = [&](const auto& AReady) { AWait(AReady, ended); };
  for (size_t at = 0; at < n; at++)
    if (row_of(at).Idle()) catch_up(at);
  for (size_t next = 0; next < n; next++) {
    for (;;) {
      wait_for([&] {
        if (row_of(next).Idle()) catch_up(next);
        return Settled(next, row_of(next));
      });
      TNext what = TNext::Again;
      const TTries tries = Decide(next, row_of(next), what);
      if (tries.Levels.Count == 0) {
        if (TaughtBy(next)) {
          FDecided = next + 1;
          for (size_t at = 0; at < n; at++)
            if (row_of(at).Idle()) catch_up(at);
        }
        break;
      }
      if (what == TNext::Leave) {
        APost(static_cast<size_t>(Row(next)), tries, row_of(next).Search, false);
        break;
      }
      if (what == TNext::Again) {
        APost(static_cast<size_t>(Row(next)), tries, row_of(next).Search, true);
        continue;
      }
      APost(static_cast<size_t>(Row(next)), tries, true, true);
      wait_for([&] { return row_of(next).Idle(); });
      if (Searched(next, row_of(next))) {
        FDecided = next + 1;
        for (size_t at = 0; at < n; at++)
          if (row_of(at).Idle()) catch_up(at);
      }
      break;
    }
    FDecided = next + 1;
  }
  size_t done = 0;
  wait_for([&] {
    while (done < n && row_of(done).Idle() && (catch_up(done), Settled(done, row_of(done)))) done++;
    return done == n;
  });
}
