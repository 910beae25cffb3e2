// size_discovery.cpp - finds a candidate stream's exact decoded length by trial decodes.
//
// The search in the order that finds a real stream at once:
// 1. One pair of decodes at the bound, into two halves prefilled with different bytes: it succeeds
//    when the stream decodes to the whole bound; otherwise the highest offset where the halves agree
//    (the reach) tells how far the library got.
// 2. The near phase: the lengths of the fine window around that reach (from 95 above it to 96 below),
//    nearest to reach + 1 first: reach + 1, reach, reach + 2, reach - 1, ... A library writes the
//    decoded bytes of a stream up to its end and fails there, so a real stream is found by the
//    first or one of the first trials here.
// 3. Only when no length of the near phase succeeds: the slow walk, which asks for 16 KiB less at
//    each coarse pair while the reach holds, then walks the fine window of the best reach from the
//    top down, skipping the lengths already known to fail.
// Whenever a candidate decodes at one length only (every stream a real library writes), the answer
// is the one that the slow walk alone would give; a candidate that decodes at several lengths of the
// near phase gets the one nearest the reach.
//
// The trials of a phase are independent decodes; they may run side by side on idle workers, and the
// result is taken as the one-by-one walk would take it.
#include "codec/size_discovery.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "buffers/stream.h"
#include "codec/oodle_dll.h"
#include "codec/scanner.h"
#include "platform/sync.h"
#include "runtime/errors.h"

namespace {

constexpr int32_t COARSE_STEP = 1 << 14;
constexpr uint8_t FIRST_FILL = 229;
constexpr uint8_t SECOND_FILL = 199;
// The fine trials cover 95 bytes above the reach down to 96 bytes below it.
constexpr int64_t FINE_WINDOW = 96;
// Helpers join a search only with buffers up to this size: one large candidate may not take the
// memory of many.
constexpr int64_t HELPER_BUFFER_LIMIT = int64_t{64} << 20;
// A real stream is found by the first near trials: more helpers than this would mostly decode for
// nothing there.
constexpr int32_t NEAR_HELPERS = 3;

// One trial decode. A length of 0 or less, or one that does not fit the library's signed 32-bit
// lengths, is never handed to the library and counts as a failed decode.
int32_t trial_decode(const uint8_t* input, int32_t in_size, uint8_t* destination, int64_t length,
                     TTrialCounters* counters) {
  if (length <= 0 || length > std::numeric_limits<int32_t>::max()) return 0;
  if (counters != nullptr) {
    counters->Decodes.fetch_add(1, std::memory_order_relaxed);
    counters->Bytes.fetch_add(length, std::memory_order_relaxed);
  }
  return OodleDLL::Decompress(input, in_size, destination, static_cast<int32_t>(length));
}

// The highest offset in [1, length) at which a and b hold the same byte, or 0 when they differ at
// every one of them. Offset 0 is never compared.
int32_t top_down_reach(const uint8_t* a, const uint8_t* b, int32_t length) {
  int32_t k = length - 1;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t LOW7 = 0x7F7F7F7F7F7F7F7FULL;
    // Eight offsets k-7 .. k at a time, all of them at least 1.
    while (k >= 8) {
      uint64_t wa, wb;
      std::memcpy(&wa, a + k - 7, 8);
      std::memcpy(&wb, b + k - 7, 8);
      uint64_t x = wa ^ wb;
      // The high bit of each byte of `equal` is set exactly where x has a zero byte (no carries cross
      // bytes), so its highest set bit gives the highest equal offset.
      uint64_t equal = ~(((x & LOW7) + LOW7) | x | LOW7);
      if (equal != 0) return k - 7 + (63 - std::countl_zero(equal)) / 8;
      k -= 8;
    }
  }
  for (; k >= 1; --k)
    if (a[k] == b[k]) return k;
  return 0;
}

int64_t coarse_length(int32_t out_size, int32_t t) { return int64_t{out_size} - int64_t{t} * COARSE_STEP; }

// The outcome of one trial, as the walk reads it.
struct TTrial {
  bool Done = false;
  bool Success = false;
  bool Fault = false;
  bool OutOfMemory = false;             // memory ran out inside the trial: the search fails
  int32_t Reach = 0;                    // a pair's reach
  int32_t Decodes = 0;                  // library calls made
  int64_t Work = 0;                     // TrialWork of what it did
  std::unique_ptr<TTrialBuffer> Bytes;  // a helper's buffer that holds a successful trial's decoded bytes
};

enum class TVerdict { Open, Found, Stop, Over, Fault, OutOfMemory };

// One phase: trials in the walk's order, each a pair of prefilled decodes or a single decode of the
// length given. Trials are claimed in that order by whoever is free, and the walk is replayed over the
// finished trials, in its order, after each one.
struct TTrialPhase {
  platform::TLock Lock;
  bool Pairs = false;
  std::vector<int64_t> Lengths;
  std::vector<TTrial> Trials;
  int64_t Cap = 0;       // work this phase may claim, and the walk through it spend
  int64_t Claimed = 0;   // running trials at their most, finished ones at what they did
  int64_t WalkWork = 0;  // what the trials that the walk has read did
  int32_t WalkDecodes = 0;
  int64_t Needed = 0;     // Over: what the walk needs to go on
  int32_t Next = 0;       // next trial to claim
  int32_t Evaluated = 0;  // trials the replayed walk has read
  int32_t FirstSuccess = -1;
  int32_t BestReach = 0;  // pairs: the best reach of the walk so far
  int32_t At = -1;        // the trial that decided
  TVerdict Verdict = TVerdict::Open;

  int32_t Count() const { return static_cast<int32_t>(Lengths.size()); }
  int64_t MaxWork(int32_t k) const { return TrialWork(Pairs, Lengths[static_cast<size_t>(k)], -1); }

  void Reset(bool APairs, std::vector<int64_t> ALengths, int64_t ACap, int32_t ABestReach) {
    Pairs = APairs;
    Lengths = std::move(ALengths);
    Trials.clear();
    Trials.resize(Lengths.size());
    Cap = ACap;
    Claimed = WalkWork = Needed = 0;
    WalkDecodes = 0;
    Next = Evaluated = 0;
    FirstSuccess = At = -1;
    BestReach = ABestReach;
    Verdict = TVerdict::Open;
  }
};

// The near phase's order: reach + 1, reach, reach + 2, reach - 1, ...
int64_t near_key(int64_t ALength, int64_t AReach) {
  const int64_t d = ALength - (AReach + 1);
  return d >= 0 ? 2 * d : -2 * d - 1;
}

class TSearch {
 public:
  TSearch(const uint8_t* AInput, int32_t AInSize, uint8_t* AOutput, int32_t AOutSize, int64_t ACap,
          TTrialRunner* ARunner, TTrialCounters* ACounters)
      : Input(AInput),
        InSize(AInSize),
        Output(AOutput),
        OutSize(AOutSize),
        Cap(ACap),
        Runner(ARunner),
        Counters(ACounters) {}

  TSizeSearch Run() {
    if (OutSize < BLKSIZE) return Result;  // a smaller bound would not leave room for the trial lengths

    // The pair at the bound.
    if (RunPhase(true, {int64_t{OutSize}}, 0) != TVerdict::Stop) return Result;
    const int32_t reach = Phase.BestReach;

    // The near phase: the fine window of this reach, nearest lengths first. Where the window passes
    // the bound, the slow walk tries its top length alone and gives up (a stream that decodes to 1
    // to 95 bytes less than its bound would be lost): the near phase tries the window's lengths up to
    // the bound.
    std::vector<int64_t> near = FineLengths(reach, true);
    std::sort(near.begin(), near.end(),
              [reach](int64_t a, int64_t b) { return near_key(a, reach) < near_key(b, reach); });
    Tried = near;
    std::sort(Tried.begin(), Tried.end());
    // The nearest length alone first: it finds nearly every real stream, and helpers beside it would
    // only decode for nothing.
    if (!near.empty() && RunPhase(false, {near.front()}, reach) != TVerdict::Stop) return Result;
    if (near.size() > 1 &&
        RunPhase(false, std::vector<int64_t>(near.begin() + 1, near.end()), reach) != TVerdict::Stop)
      return Result;

    // The slow walk: the coarse pairs after the first, while the reach holds.
    std::vector<int64_t> coarse;
    for (int32_t t = 1; t < TCOUNT; t++) coarse.push_back(coarse_length(OutSize, t));
    if (RunPhase(true, std::move(coarse), reach) != TVerdict::Stop) return Result;
    // With the same reach, every fine length but one that passes the bound was tried by the near phase.
    const int32_t best = Phase.BestReach;
    std::vector<int64_t> fine = FineLengths(best);
    std::sort(fine.begin(), fine.end(), std::greater<>());
    // The first fine length fails and ends the walk when it passes the bound: a length known to fail
    // does so at once.
    if (fine.size() == 1 && std::binary_search(Tried.begin(), Tried.end(), fine.front())) return Result;
    std::erase_if(fine, [this](int64_t L) { return std::binary_search(Tried.begin(), Tried.end(), L); });
    if (!fine.empty()) RunPhase(false, std::move(fine), best);
    return Result;
  }

 private:
  // The lengths that the fine phase of the slow walk tries after a best reach of AReach, in no
  // particular order: from AReach + 95 down to AReach - 96, only the first of them when it passes
  // the bound (its failure ends the walk), none when even the first would be shorter than InSize - 1;
  // lengths of 0 or less fail without a decode and are left out. AUpToBound: the lengths of the
  // window up to the bound instead, when the first passes it.
  std::vector<int64_t> FineLengths(int32_t AReach, bool AUpToBound = false) const {
    std::vector<int64_t> lengths;
    const int64_t base = int64_t{AReach} - FINE_WINDOW;
    if (base + SCOUNT < InSize) return lengths;
    int64_t top = base + SCOUNT - 1;
    if (top > int64_t{OutSize} - 1 && AUpToBound) {
      top = OutSize;
    } else if (top > int64_t{OutSize} - 1) {
      lengths.push_back(top);
      return lengths;
    }
    for (int64_t L = top; L >= base; L--)
      if (L > 0) lengths.push_back(L);
    return lengths;
  }

  // Runs one phase to its verdict and folds it into Result; Stop means that the search goes on.
  TVerdict RunPhase(bool APairs, std::vector<int64_t> ALengths, int32_t ABestReach) {
    Phase.Reset(APairs, std::move(ALengths), Cap - Result.Spent, ABestReach);
    const int64_t helperBytes = APairs ? 2 * int64_t{OutSize} : int64_t{OutSize};
    const int32_t helpers = Runner == nullptr ? 0
                            : APairs          ? Runner->Helpers()
                                              : std::min(Runner->Helpers(), NEAR_HELPERS);
    // The helpers work on this phase: whatever way it is left, none of them may still run (their
    // destructor closes them).
    std::unique_ptr<TTrialHelpers> shared;
    if (helpers > 0 && Phase.Count() > 1 && helperBytes <= HELPER_BUFFER_LIMIT)
      shared = Runner->Offer(std::min(helpers, Phase.Count() - 1),
                             [this, helperBytes] { Participate(false, helperBytes); });
    for (;;) {
      Participate(true, 0);
      if (shared) shared->Close();
      platform::TLockGuard hold(Phase.Lock);
      Replay();
      if (Phase.Verdict != TVerdict::Open) break;
      // A helper's trial ended below its most while the leader found no room: the leader goes on
      // alone, unless the run is failing.
      if (Cancelled()) {
        Phase.Verdict = TVerdict::Over;
        Phase.Needed = Phase.WalkWork + Phase.MaxWork(Phase.Evaluated);
      }
    }
    if (Phase.Verdict == TVerdict::OutOfMemory) throw EOutOfMemory(Msg::TAKING_WORK_BUFFER);
    Result.Spent += Phase.Claimed;
    Result.Decodes += Phase.WalkDecodes;
    switch (Phase.Verdict) {
      case TVerdict::Found: {
        TTrial& won = Phase.Trials[static_cast<size_t>(Phase.At)];
        const int64_t length = Phase.Lengths[static_cast<size_t>(Phase.At)];
        if (won.Bytes) std::memcpy(Output, won.Bytes->Data(), static_cast<size_t>(length));
        Result.Length = static_cast<int32_t>(length);
        Result.Cost += Phase.WalkWork;
        break;
      }
      case TVerdict::Fault:
        Result.Faulted = true;
        Result.Cost += Phase.WalkWork;
        break;
      case TVerdict::Over:
        Result.OverBudget = true;
        Result.Cost += Phase.Needed;
        break;
      default: Result.Cost += Phase.WalkWork; break;
    }
    return Phase.Verdict;
  }

  bool Cancelled() const { return Runner != nullptr && Runner->Cancelled(); }

  // Claims and runs trials until none is worth running. The leader works in Output; a helper in a
  // buffer of its own, which it keeps for the walk when its trial succeeds.
  void Participate(bool ALeader, int64_t AHelperBytes) {
    std::unique_ptr<TTrialBuffer> own;
    if (!ALeader) {
      own = Runner->TryTake(AHelperBytes);
      if (!own) return;
    }
    uint8_t* first = ALeader ? Output : own->Data();
    uint8_t* second = first + OutSize;
    for (;;) {
      int32_t k;
      int64_t most;
      {
        platform::TLockGuard hold(Phase.Lock);
        if (Phase.Verdict != TVerdict::Open || Phase.Next >= Phase.Count()) return;
        if (Phase.FirstSuccess >= 0 && Phase.Next > Phase.FirstSuccess) return;
        if (Cancelled()) return;
        k = Phase.Next;
        most = Phase.MaxWork(k);
        if (Phase.Claimed + most > Phase.Cap) return;
        Phase.Next++;
        Phase.Claimed += most;
      }
      TTrial trial = RunTrial(Phase.Lengths[static_cast<size_t>(k)], first, second);
      const bool success = trial.Success;
      if (success && !ALeader) trial.Bytes = std::move(own);
      {
        platform::TLockGuard hold(Phase.Lock);
        Phase.Claimed += trial.Work - most;
        if (success && (Phase.FirstSuccess < 0 || k < Phase.FirstSuccess)) Phase.FirstSuccess = k;
        Phase.Trials[static_cast<size_t>(k)] = std::move(trial);
        Replay();
      }
      // A successful trial's bytes must stay where they are until the walk has decided.
      if (success) return;
    }
  }

  TTrial RunTrial(int64_t ALength, uint8_t* AFirst, uint8_t* ASecond) {
    TTrial trial;
    trial.Done = true;
    try {
      if (ALength <= 0 || ALength > std::numeric_limits<int32_t>::max()) {
        // Never handed to the library: a failed decode.
      } else if (Phase.Pairs) {
        const int32_t L = static_cast<int32_t>(ALength);
        std::memset(AFirst, FIRST_FILL, static_cast<size_t>(L));
        std::memset(ASecond, SECOND_FILL, static_cast<size_t>(L));
        const int32_t res0 = trial_decode(Input, InSize, AFirst, L, Counters);
        const int32_t res1 = trial_decode(Input, InSize, ASecond, L, Counters);
        trial.Decodes = 2;
        // A decode succeeds when it returns the length asked; any other result (more than the
        // buffer holds included) is a failure, never a length to read bytes by.
        if (res0 == L && res1 == L && AFirst[0] == ASecond[0]) {
          trial.Success = true;
        } else {
          trial.Reach = top_down_reach(AFirst, ASecond, L);
        }
      } else {
        trial.Decodes = 1;
        trial.Success = trial_decode(Input, InSize, AFirst, ALength, Counters) == ALength;
      }
    } catch (const std::bad_alloc&) {
      trial.OutOfMemory = true;
    } catch (const EOutOfMemory&) {
      trial.OutOfMemory = true;
    } catch (...) {
      trial.Fault = true;
      trial.Success = false;
    }
    trial.Work = TrialWork(Phase.Pairs, ALength, trial.Success || trial.Fault ? -1 : trial.Reach);
    if (Counters != nullptr) Counters->Work.fetch_add(trial.Work, std::memory_order_relaxed);
    return trial;
  }

  // Reads the finished trials in the walk's order, as far as they go. Under Phase.Lock.
  void Replay() {
    while (Phase.Verdict == TVerdict::Open) {
      const int32_t k = Phase.Evaluated;
      if (k == Phase.Count()) {
        Phase.Verdict = TVerdict::Stop;
        break;
      }
      // The one-by-one walk starts a trial only when it fits in what is left.
      if (Phase.WalkWork + Phase.MaxWork(k) > Phase.Cap) {
        Phase.Verdict = TVerdict::Over;
        Phase.Needed = Phase.WalkWork + Phase.MaxWork(k);
        break;
      }
      const TTrial& trial = Phase.Trials[static_cast<size_t>(k)];
      if (!trial.Done) return;
      Phase.Evaluated++;
      Phase.WalkWork += trial.Work;
      Phase.WalkDecodes += trial.Decodes;
      if (trial.OutOfMemory) {
        Phase.Verdict = TVerdict::OutOfMemory;
      } else if (trial.Fault) {
        Phase.Verdict = TVerdict::Fault;
      } else if (trial.Success) {
        Phase.Verdict = TVerdict::Found;
      } else if (Phase.Pairs) {
        // Once a pair reaches less far than the best one, its length is below the decoded length.
        if (trial.Reach < Phase.BestReach) {
          Phase.Verdict = TVerdict::Stop;
        } else {
          Phase.BestReach = trial.Reach;
        }
      }
      if (Phase.Verdict != TVerdict::Open) Phase.At = k;
    }
  }

  const uint8_t* Input;
  int32_t InSize;
  uint8_t* Output;
  int32_t OutSize;
  int64_t Cap;
  TTrialRunner* Runner;
  TTrialCounters* Counters;
  TTrialPhase Phase;
  std::vector<int64_t> Tried;  // the near phase's lengths, sorted: every one of them failed
  TSizeSearch Result;
};

}  // namespace

int64_t TrialWork(bool APair, int64_t ALength, int32_t AReach) {
  if (ALength <= 0 || ALength > std::numeric_limits<int32_t>::max()) return 0;
  if (!APair) return ALength;
  const int64_t written = AReach < 0 ? ALength : std::min<int64_t>(ALength, int64_t{AReach} + 1);
  return ALength / 4 + 2 * written;
}

int64_t WorstSearchWork(int32_t AOutSize) {
  int64_t work = 0;
  for (int32_t t = 0; t < TCOUNT; t++) work += TrialWork(true, coarse_length(AOutSize, t), -1);
  // The near phase and the fine phase after the slow walk, at their longest lengths.
  return work + 2 * int64_t{SCOUNT} * (int64_t{AOutSize} + FINE_WINDOW);
}

TSizeSearch DiscoverSize(const uint8_t* Input, int32_t InSize, uint8_t* Output, int32_t OutSize,
                         int64_t ACostCap, TTrialRunner* ARunner, TTrialCounters* ACounters) {
  TSearch search(Input, InSize, Output, OutSize, ACostCap, ARunner, ACounters);
  return search.Run();
}

int32_t GetOodleUS(const uint8_t* Input, int32_t InSize, uint8_t* Output, int32_t OutSize) {
  const TSizeSearch result = DiscoverSize(Input, InSize, Output, OutSize);
  if (result.Faulted) throw EStreamError(Msg::FAULT_WHILE_DECODING);
  return result.Length;
}
