// verify.cpp - the verification of a candidate: it is kept only when the library, with a codec and
// level that decode is then told, turns its decoded bytes back into exactly the bytes found in the input.
#include <algorithm>
#include <cstring>

#include "buffers/crc32.h"
#include "codec/levels.h"
#include "codec/oodle_dll.h"
#include "encoder/verify.h"
#include "tasks/buffer_pool.h"

TTryOutcome Reproduces(const uint8_t* ADecoded, int32_t ADecodedSize, const uint8_t* AFound,
                       int32_t AFoundSize, uint32_t AChecksum, uint8_t* ADestination, int32_t AOption) {
  const int32_t V3 =
      OodleDLL::Compress(ADecoded, ADecodedSize, ADestination, LevelOf(AOption), CodecIdOf(AOption));
  // A result beyond the room given is the library's fault, not a length to read the buffer by.
  if (V3 <= 0 || V3 > OodleDLL::CompressRoom(ADecodedSize)) return {};
  // The checksum is the quick first test. A matching checksum alone would let a stream that the
  // library makes differently through (about one in 4e9): decode would then write other bytes.
  // So the length and the bytes themselves must match too.
  if (CRC32(0, ADestination, static_cast<size_t>(V3)) != AChecksum || V3 != AFoundSize) return {false, V3};
  return {std::memcmp(ADestination, AFound, static_cast<size_t>(V3)) == 0, V3};
}

void TLevelHints::Note(int32_t AOption, int32_t ALength, int32_t AFoundSize) {
  if (ALength <= 0 || ALength == AFoundSize) return;
  const auto k = static_cast<size_t>(CodecIndexOf(AOption));
  const auto level = static_cast<int8_t>(LevelOf(AOption));
  if (ALength > AFoundSize) {
    Above[k] = std::max(Above[k], level);
  } else {
    Below[k] = std::min(Below[k], level);
  }
}

TGuesses::TGuesses(std::span<const int32_t> AOptions, size_t AFirst)
    : FTries(AOptions.size()), FFirst(AFirst), FNext(AFirst) {
  for (size_t i = 0; i < FTries.size(); i++) FTries[i].Option = AOptions[i];
}

std::shared_ptr<TGuesses> TGuesses::Extended(TGuesses* ABefore, std::span<const int32_t> AMore) {
  std::vector<int32_t> options;
  if (ABefore != nullptr)
    for (const TGuessedTry& entry : ABefore->FTries) options.push_back(entry.Option);
  const size_t first = options.size();
  for (const int32_t option : AMore)
    if (std::find(options.begin(), options.end(), option) == options.end()) options.push_back(option);
  if (options.size() == first) return nullptr;
  auto extended = std::make_shared<TGuesses>(options, first);
  for (size_t i = 0; i < first; i++) {
    const TGuessedTry& made = ABefore->FTries[i];
    const int8_t result = made.Result.load(std::memory_order_acquire);
    if (result == 1 || result == 2)
      extended->Store(extended->FTries[i], result,
                      {result == 2, made.Length.load(std::memory_order_relaxed)});
  }
  return extended;
}

TGuessedTry* TGuesses::Find(int32_t AOption) {
  for (TGuessedTry& entry : FTries)
    if (entry.Option == AOption) return &entry;
  return nullptr;
}

void TGuesses::Store(TGuessedTry& AEntry, int8_t AResult, TTryOutcome AOutcome) {
  AEntry.Length.store(AOutcome.Length, std::memory_order_relaxed);
  {
    // Under the lock, so that a walk that has just seen MAKING is waiting by the time it is told.
    platform::TLockGuard hold(FLock);
    AEntry.Result.store(AResult, std::memory_order_release);
  }
  FMade.NotifyAll();
}

int8_t TGuesses::WaitMade(TGuessedTry& AEntry) {
  platform::TUniqueLock hold(FLock);
  int8_t state = TGuessedTry::MAKING;
  FMade.Wait(hold, [&] {
    state = AEntry.Result.load(std::memory_order_acquire);
    return state != TGuessedTry::MAKING;
  });
  return state;
}

double WalkCost(const TTries& ATries, size_t AIndex, int32_t ADecodedSize) {
  const int32_t option = ATries.Levels.Levels[AIndex];
  // Every codec's try costs what codec 8's does at that level.
  const double cost = Level8Equivalents(LevelOf(option), ADecodedSize);
  if ((ATries.Levels.Free & LevelBit(option)) == 0 && ATries.Spent + cost > ATries.WorkCap) return -1;
  return cost;
}

size_t NextTry(TTries& ATries, int32_t ADecodedSize) {
  const TLevelList& levels = ATries.Levels;
  for (const bool pointed : {true, false}) {
    for (size_t i = 0; i < levels.Count; i++) {
      const int32_t option = levels.Levels[i];
      const TLevelMask bit = LevelBit(option);
      if ((ATries.Tried & bit) != 0 || ATries.Hints.PointsTo(option) != pointed) continue;
      const double cost = WalkCost(ATries, i, ADecodedSize);
      if (cost < 0) {
        if ((ATries.Probe & bit) == 0) ATries.Cut = true;
      } else if (!pointed && ATries.Defer && (ATries.Probe & bit) == 0) {
        ATries.Deferred |= bit;
      } else {
        ATries.Spent += cost;
        ATries.Tried |= bit;
        ATries.Deferred &= ~bit;
        return i;
      }
    }
  }
  return levels.Count;
}

TSharedTries::TSharedTries(const TInput& AInput, const TTries& ATries)
    : FInput(AInput), FStart(ATries), FEntries(ATries.Levels.Count) {}

size_t TSharedTries::Trace(bool ASpeculate, int32_t* AReproduced) const {
  TTries walk = FStart;
  const size_t count = walk.Levels.Count;
  if (AReproduced != nullptr) *AReproduced = 0;
  for (size_t i = NextTry(walk, FInput.DecodedSize); i < count; i = NextTry(walk, FInput.DecodedSize)) {
    const int8_t state = FEntries[i].State.load(std::memory_order_acquire);
    if (state == UNCLAIMED || (state == CLAIMED && !ASpeculate)) return i;
    if (state == CLAIMED) continue;  // taken as a try that did not reproduce and points nowhere
    if ((state & 3) == SAME) {
      if (AReproduced != nullptr) *AReproduced = walk.Levels.Levels[i];
      return count;
    }
    walk.Hints.Note(walk.Levels.Levels[i], FEntries[i].Length.load(std::memory_order_relaxed),
                    FInput.FoundSize);
  }
  return count;
}

size_t TSharedTries::Claim(bool AWait) {
  const size_t count = FStart.Levels.Count;
  for (;;) {
    const size_t at = Trace(true);
    if (at < count) {
      int8_t state = UNCLAIMED;
      if (FEntries[at].State.compare_exchange_strong(state, CLAIMED, std::memory_order_acq_rel)) return at;
      continue;  // another claimed it first
    }
    if (!AWait) return count;
    // Every try the walk may need is made or being made: wait until one ends.
    platform::TUniqueLock hold(FLock);
    FChanged.Wait(hold, [&] { return FFailure != nullptr || Trace(false) >= count || Trace(true) < count; });
    if (FFailure != nullptr || Trace(false) >= count) return count;
  }
}

void TSharedTries::Make(size_t AIndex, uint8_t* ADestination) {
  const int32_t option = FStart.Levels.Levels[AIndex];
  TGuessedTry* guess = FInput.Guesses != nullptr ? FInput.Guesses->Find(option) : nullptr;
  int8_t result = UNCLAIMED;
  TTryOutcome outcome;
  if (guess != nullptr) {
    int8_t state = TGuessedTry::NOT_MADE;
    // A guess not begun is taken over; one being made is waited for, which takes no longer than
    // making it again and costs no processor.
    if (!guess->Result.compare_exchange_strong(state, TGuessedTry::TAKEN, std::memory_order_acq_rel)) {
      if (state == TGuessedTry::MAKING) state = FInput.Guesses->WaitMade(*guess);
      if (state == 1 || state == 2) {
        result = static_cast<int8_t>(state | GUESSED);
        outcome.Length = guess->Length.load(std::memory_order_relaxed);
      }
    }
  }
  if (result == UNCLAIMED) {
    outcome = Reproduces(FInput.Decoded, FInput.DecodedSize, FInput.Found, FInput.FoundSize, FInput.Checksum,
                         ADestination, option);
    result = outcome.Same ? SAME : FAILED;
  }
  FEntries[AIndex].Length.store(outcome.Length, std::memory_order_relaxed);
  {
    // Under the lock, so that an owner that has just found nothing to claim is waiting by then.
    platform::TLockGuard hold(FLock);
    FEntries[AIndex].State.store(result, std::memory_order_release);
  }
  FChanged.NotifyAll();
}

void TSharedTries::Work(uint8_t* ADestination, size_t AMost) {
  for (size_t made = 0; made < AMost; made++) {
    const size_t at = Claim(true);
    if (at >= FStart.Levels.Count) return;
    Make(at, ADestination);
  }
}

size_t TSharedTries::Left() const {
  // The walk as if every try not made yet failed and pointed nowhere: its unclaimed tries.
  TTries walk = FStart;
  size_t left = 0;
  for (size_t i = NextTry(walk, FInput.DecodedSize); i < walk.Levels.Count;
       i = NextTry(walk, FInput.DecodedSize)) {
    const int8_t state = FEntries[i].State.load(std::memory_order_acquire);
    if (state == UNCLAIMED) {
      left++;
    } else if (state != CLAIMED) {
      if ((state & 3) == SAME) break;
      walk.Hints.Note(walk.Levels.Levels[i], FEntries[i].Length.load(std::memory_order_relaxed),
                      FInput.FoundSize);
    }
  }
  return left;
}

bool TSharedTries::Enter() {
  platform::TLockGuard hold(FLock);
  if (FClosed) return false;
  FInside++;
  return true;
}

void TSharedTries::Leave() {
  {
    platform::TLockGuard hold(FLock);
    FInside--;
  }
  FChanged.NotifyAll();
}

void TSharedTries::Help(TBufferPool& APool) {
  if (!Enter()) return;
  try {
    TPoolBuffer work = APool.TryTake(OodleDLL::CompressRoom(FInput.DecodedSize));
    if (work)
      for (size_t at = Claim(false); at < FStart.Levels.Count; at = Claim(false)) Make(at, work.Data());
  } catch (...) {
    platform::TLockGuard hold(FLock);
    if (!FFailure) FFailure = std::current_exception();
  }
  Leave();
}

void TSharedTries::Abandon() {
  platform::TUniqueLock hold(FLock);
  FChanged.Wait(hold, [this] { return FInside == 0; });
  FClosed = true;
}

int32_t TSharedTries::Close(TTries& ATries, TLevelWork& AWork) {
  Abandon();
  {
    platform::TLockGuard hold(FLock);
    if (FFailure) std::rethrow_exception(FFailure);
  }
  // The walk again, with the results of the tries made: Work made or waited for every try it needs.
  // A guess that stood for one is no longer speculative.
  std::vector<bool> walked(FEntries.size(), false);
  const int32_t reproduced =
      WalkTries(ATries, FInput.DecodedSize, FInput.FoundSize, [&](size_t AIndex, int32_t AOption) {
        const size_t slot = WorkSlot(AOption);
        AWork.Compressions[slot].fetch_add(1, std::memory_order_relaxed);
        AWork.Bytes[slot].fetch_add(FInput.DecodedSize, std::memory_order_relaxed);
        walked[AIndex] = true;
        const int8_t state = FEntries[AIndex].State.load(std::memory_order_acquire);
        if ((state & GUESSED) != 0) AWork.AddSpeculative(AOption, FInput.DecodedSize, -1);
        return TTryOutcome{(state & 3) == SAME, FEntries[AIndex].Length.load(std::memory_order_relaxed)};
      });
  if (reproduced != 0 && FInput.Guesses != nullptr)
    FInput.Guesses->Ended.store(true, std::memory_order_relaxed);
  for (size_t i = 0; i < FEntries.size(); i++) {
    const int8_t state = FEntries[i].State.load(std::memory_order_acquire);
    if (!walked[i] && (state == FAILED || state == SAME))
      AWork.AddSpeculative(FStart.Levels.Levels[i], FInput.DecodedSize);
  }
  return reproduced;
}
