// size_discovery.cpp - finds a candidate stream's exact decoded length by trial decodes: a coarse phase
// that measures how far the library gets, then a fine phase that tries the lengths around that point.
// The trials of a phase are independent decodes; they may run side by side on idle workers, and the
// result is taken as the one-by-one walk would take it.
#include "codec/size_discovery.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "buffers/errors.h"
#include "buffers/stream.h"
#include "codec/oodle_dll.h"
#include "codec/scanner.h"
#include "platform/sync.h"
#include "tasks/buffer_pool.h"
#include "tasks/work_queue.h"

namespace {

constexpr int32_t COARSE_STEP = 1 << 14;
constexpr uint8_t FIRST_FILL = 229;
constexpr uint8_t SECOND_FILL = 199;
// The fine trials run from 95 bytes above the coarse reach down to 96 bytes below it.
constexpr int64_t FINE_WINDOW = 96;
// Helpers join a search only with buffers up to this size: one large candidate may not take the
// memory of many.
constexpr int64_t HELPER_BUFFER_LIMIT = int64_t{64} << 20;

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
  bool OutOfMemory = false;  // memory ran out inside the trial: the search fails
  int32_t Result = 0;  // coarse: the library's result on success
  int32_t Reach = 0;   // coarse: the trial's reach
  TPoolBuffer Bytes;   // a helper's buffer that holds a successful trial's decoded bytes
};

enum class TVerdict { Open, Found, Stop, Over, Fault, OutOfMemory };

// Both phases: trials are claimed in the walk's order by whoever is free, and the walk is replayed
// over the finished trials, in its order, after each one.
struct TPhase {
  platform::TLock Lock;
  int32_t Count = 0;      // trials in the walk's order 0 .. Count - 1
  int32_t Limit = 0;      // trials from here on would pass the cost cap
  int32_t Next = 0;       // next trial to claim
  int64_t Spent = 0;      // the lengths of the trials claimed
  int32_t Evaluated = 0;  // trials the replayed walk has read
  int32_t FirstSuccess = -1;
  TVerdict Verdict = TVerdict::Open;
  int32_t At = -1;  // the trial that decided
  std::vector<TTrial> Trials;

  void Reset(int32_t ACount) {
    Count = Limit = ACount;
    Next = Evaluated = 0;
    Spent = 0;
    FirstSuccess = At = -1;
    Verdict = TVerdict::Open;
    Trials.clear();
    Trials.resize(static_cast<size_t>(ACount));
  }
};

class TSearch {
 public:
  TSearch(const uint8_t* AInput, int32_t AInSize, uint8_t* AOutput, int32_t AOutSize, int64_t ACap,
          const TTrialHelp* AHelp, TTrialCounters* ACounters)
      : Input(AInput),
        InSize(AInSize),
        Output(AOutput),
        OutSize(AOutSize),
        Cap(ACap),
        Help(AHelp),
        Counters(ACounters) {}

  TSizeSearch Run() {
    TSizeSearch result;
    if (OutSize < BLKSIZE) return result;  // a smaller bound would not leave room for the trial lengths

    // Coarse phase.
    Phase.Reset(TCOUNT);
    int64_t prefix = 0, needed = 0;
    for (int32_t t = 0; t < TCOUNT; t++) {
      prefix += 2 * std::max<int64_t>(coarse_length(OutSize, t), 0);
      if (prefix > Cap) {
        Phase.Limit = t;
        needed = prefix;
        break;
      }
    }
    Coarse = true;
    RunPhase(2 * int64_t{OutSize});
    result.Spent = Phase.Spent;
    for (int32_t t = 0; t < Walked(); t++) {
      const int64_t length = coarse_length(OutSize, t);
      if (length > 0) {
        result.Cost += 2 * length;
        result.Decodes += 2;
      }
    }
    if (Phase.Verdict == TVerdict::Found) {
      const TTrial& won = Phase.Trials[static_cast<size_t>(Phase.At)];
      if (won.Bytes) std::memcpy(Output, won.Bytes.Data(), static_cast<size_t>(won.Result));
      result.Length = won.Result;
      return result;
    }
    if (Phase.Verdict == TVerdict::Fault) {
      result.Faulted = true;
      return result;
    }
    if (Phase.Verdict == TVerdict::Over) {
      result.OverBudget = true;
      result.Cost = needed;
      return result;
    }
    const int32_t best_reach = BestReach;

    // Fine phase. The longest fine length, best reach + 95, would be shorter than InSize - 1.
    Base = int64_t{best_reach} - FINE_WINDOW;
    if (Base + SCOUNT < InSize) return result;
    // What the helpers spent beyond the walk in the coarse phase is gone: the fine phase has the rest.
    const int64_t remaining = Cap - result.Spent;
    const int64_t coarse_cost = result.Cost;
    // A first length at or above OutSize that fails ends the walk: only that one trial can count.
    const bool single = Base + SCOUNT - 1 > int64_t{OutSize} - 1;
    Phase.Reset(single ? 1 : SCOUNT);
    prefix = 0;
    for (int32_t k = 0; k < Phase.Count; k++) {
      prefix += std::max<int64_t>(FineLength(k), 0);
      if (prefix > remaining) {
        Phase.Limit = k;
        needed = coarse_cost + prefix;
        break;
      }
    }
    Coarse = false;
    RunPhase(Base + SCOUNT);
    result.Spent += Phase.Spent;
    for (int32_t k = 0; k < Walked(); k++) {
      const int64_t length = FineLength(k);
      if (length > 0 && length <= std::numeric_limits<int32_t>::max()) {
        result.Cost += length;
        result.Decodes += 1;
      }
    }
    if (Phase.Verdict == TVerdict::Found) {
      const TTrial& won = Phase.Trials[static_cast<size_t>(Phase.At)];
      const int64_t length = FineLength(Phase.At);
      if (won.Bytes) std::memcpy(Output, won.Bytes.Data(), static_cast<size_t>(length));
      result.Length = static_cast<int32_t>(length);
    } else if (Phase.Verdict == TVerdict::Fault) {
      result.Faulted = true;
    } else if (Phase.Verdict == TVerdict::Over) {
      result.OverBudget = true;
      result.Cost = needed;
    }
    return result;
  }

 private:
  // How many trials of the phase the one-by-one walk makes.
  int32_t Walked() const { return Phase.Verdict == TVerdict::Over ? Phase.Evaluated : Phase.At + 1; }

  // Fine trial k (the walk's k-th) asks for best reach + 95 - k bytes.
  int64_t FineLength(int32_t k) const { return Base + (SCOUNT - 1) - k; }

  void RunPhase(int64_t AHelperBytes) {
    // The first coarse trial decides alone whenever the bound is the decoded length: helpers (each
    // with a buffer of twice the bound) join only when it did not.
    if (Coarse) Participate(true, 0, true);
    std::shared_ptr<TSharedWork> shared;
    bool open;
    {
      platform::TLockGuard hold(Phase.Lock);
      open = Phase.Verdict == TVerdict::Open && Phase.Next < Phase.Limit;
    }
    // The helpers work on this search: whatever way the phase is left, none of them may still run.
    struct TCloser {
      std::shared_ptr<TSharedWork>& Work;
      ~TCloser() {
        if (Work) Work->Close();
      }
    } closer{shared};
    if (open && Help != nullptr && Help->Queue != nullptr && Help->Helpers > 0 && Phase.Limit > 1 &&
        AHelperBytes <= HELPER_BUFFER_LIMIT) {
      shared =
          std::make_shared<TSharedWork>([this, AHelperBytes](bool) { Participate(false, AHelperBytes); });
      shared->Offer(*Help->Queue, Help->Priority, std::min(Help->Helpers, Phase.Limit - 1));
    }
    if (open) Participate(true, 0, false);
    if (shared) shared->Close();
    platform::TLockGuard hold(Phase.Lock);
    Replay();
    if (Phase.Verdict == TVerdict::Open && Phase.Evaluated >= Phase.Limit && Phase.Limit < Phase.Count)
      Phase.Verdict = TVerdict::Over;
    if (Phase.Verdict == TVerdict::OutOfMemory) throw EOutOfMemory(Msg::TAKING_WORK_BUFFER);
  }

  // Claims and runs trials until none is worth running. The leader works in Output; a helper in a
  // buffer of its own, which it keeps for the walk when its trial succeeds.
  void Participate(bool ALeader, int64_t AHelperBytes, bool AOneTrial = false) {
    TPoolBuffer own;
    if (!ALeader) {
      own = Help->Pool != nullptr ? Help->Pool->TryTake(AHelperBytes) : TPoolBuffer();
      if (!own) return;
    }
    uint8_t* first = ALeader ? Output : own.Data();
    uint8_t* second = first + OutSize;
    for (;;) {
      int32_t k;
      {
        platform::TLockGuard hold(Phase.Lock);
        if (Phase.Verdict != TVerdict::Open || Phase.Next >= Phase.Limit) return;
        if (Phase.FirstSuccess >= 0 && Phase.Next > Phase.FirstSuccess) return;
        if (Help != nullptr && Help->Cancel != nullptr && Help->Cancel->load(std::memory_order_relaxed)) return;
        k = Phase.Next++;
        Phase.Spent += Coarse ? 2 * std::max<int64_t>(coarse_length(OutSize, k), 0)
                              : std::max<int64_t>(FineLength(k), 0);
      }
      TTrial trial;
      trial.Done = true;
      try {
        if (Coarse) {
          const int64_t length = coarse_length(OutSize, k);
          if (length > 0) {
            const int32_t L = static_cast<int32_t>(length);
            std::memset(first, FIRST_FILL, static_cast<size_t>(L));
            std::memset(second, SECOND_FILL, static_cast<size_t>(L));
            const int32_t res0 = trial_decode(Input, InSize, first, L, Counters);
            const int32_t res1 = trial_decode(Input, InSize, second, L, Counters);
            // A decode succeeds when it returns the length asked; any other result (more than the
            // buffer holds included) is a failure, never a length to read bytes by.
            if (res0 == L && res1 == L && first[0] == second[0]) {
              trial.Success = true;
              trial.Result = res0;
            } else {
              trial.Reach = top_down_reach(first, second, L);
            }
          }
        } else {
          const int64_t length = FineLength(k);
          trial.Success = length > 0 && trial_decode(Input, InSize, first, length, Counters) == length;
        }
      } catch (const std::bad_alloc&) {
        trial.OutOfMemory = true;
      } catch (const EOutOfMemory&) {
        trial.OutOfMemory = true;
      } catch (...) {
        trial.Fault = true;
        trial.Success = false;
      }
      const bool success = trial.Success;
      if (success && !ALeader) trial.Bytes = std::move(own);
      {
        platform::TLockGuard hold(Phase.Lock);
        if (success && (Phase.FirstSuccess < 0 || k < Phase.FirstSuccess)) Phase.FirstSuccess = k;
        Phase.Trials[static_cast<size_t>(k)] = std::move(trial);
        Replay();
      }
      // A successful trial's bytes must stay where they are until the walk has decided.
      if (success || AOneTrial) return;
    }
  }

  // Reads the finished trials in the walk's order, as far as they go. Under Phase.Lock.
  void Replay() {
    while (Phase.Verdict == TVerdict::Open && Phase.Evaluated < Phase.Limit) {
      const int32_t k = Phase.Evaluated;
      const TTrial& trial = Phase.Trials[static_cast<size_t>(k)];
      if (!trial.Done) return;
      Phase.Evaluated++;
      if (trial.OutOfMemory) {
        Phase.Verdict = TVerdict::OutOfMemory;
      } else if (trial.Fault) {
        Phase.Verdict = TVerdict::Fault;
      } else if (trial.Success) {
        Phase.Verdict = TVerdict::Found;
      } else if (Coarse) {
        // Once a trial reaches less far than the best one, the trial length is below the decoded length.
        if (trial.Reach < BestReach) {
          Phase.Verdict = TVerdict::Stop;
        } else {
          BestReach = trial.Reach;
          if (Phase.Evaluated == Phase.Count) Phase.Verdict = TVerdict::Stop;
        }
      } else if (Phase.Evaluated == Phase.Count) {
        Phase.Verdict = TVerdict::Stop;
      }
      if (Phase.Verdict != TVerdict::Open) Phase.At = k;
    }
  }

  const uint8_t* Input;
  int32_t InSize;
  uint8_t* Output;
  int32_t OutSize;
  int64_t Cap;
  const TTrialHelp* Help;
  TTrialCounters* Counters;
  TPhase Phase;
  bool Coarse = true;
  int32_t BestReach = 0;
  int64_t Base = 0;
};

}  // namespace

TSizeSearch DiscoverSize(const uint8_t* Input, int32_t InSize, uint8_t* Output, int32_t OutSize,
                         int64_t ACostCap, const TTrialHelp* AHelp, TTrialCounters* ACounters) {
  TSearch search(Input, InSize, Output, OutSize, ACostCap, AHelp, ACounters);
  return search.Run();
}

int32_t GetOodleUS(const uint8_t* Input, int32_t InSize, uint8_t* Output, int32_t OutSize) {
  const TSizeSearch result = DiscoverSize(Input, InSize, Output, OutSize);
  if (result.Faulted) throw EStreamError(Msg::FAULT_WHILE_DECODING);
  return result.Length;
}
