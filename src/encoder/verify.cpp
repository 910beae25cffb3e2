// verify.cpp - the verification of a candidate: it is kept only when the library, with a codec and
// level that decode is then told, turns its decoded bytes back into exactly the bytes found in the input.
#include <algorithm>
#include <cstring>

#include "buffers/crc32.h"
#include "codec/levels.h"
#include "codec/oodle_dll.h"
#include "encoder/verify.h"
#include "tasks/buffer_pool.h"

bool Reproduces(const uint8_t* ADecoded, int32_t ADecodedSize, const uint8_t* AFound, int32_t AFoundSize,
                uint32_t AChecksum, uint8_t* ADestination, int32_t AOption) {
  const int32_t V3 =
      OodleDLL::Compress(ADecoded, ADecodedSize, ADestination, LevelOf(AOption), CodecIdOf(AOption));
  // A result beyond the room given is the library's fault, not a length to read the buffer by.
  if (V3 <= 0 || V3 > OodleDLL::CompressRoom(ADecodedSize)) return false;
  // The checksum is the quick first test. A matching checksum alone would let a stream that the
  // library makes differently through (about one in 4e9): decode would then write other bytes.
  // So the length and the bytes themselves must match too.
  if (CRC32(0, ADestination, static_cast<size_t>(V3)) != AChecksum) return false;
  if (V3 != AFoundSize) return false;
  return std::memcmp(ADestination, AFound, static_cast<size_t>(V3)) == 0;
}

TGuesses::TGuesses(std::span<const int32_t> AOptions) : FTries(AOptions.size()) {
  for (size_t i = 0; i < FTries.size(); i++) FTries[i].Option = AOptions[i];
}

TGuessedTry* TGuesses::Find(int32_t AOption) {
  for (TGuessedTry& entry : FTries)
    if (entry.Option == AOption) return &entry;
  return nullptr;
}

void TGuesses::Store(TGuessedTry& AEntry, int8_t AResult) {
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

TSharedTries::TSharedTries(const TInput& AInput, const TTries& ATries)
    : FInput(AInput), FLevels(ATries.Levels) {
  // The walk when no try reproduces.
  TTries walk = ATries;
  WalkTries(walk, AInput.DecodedSize, [this](size_t AIndex, int32_t) {
    FPlan.push_back(AIndex);
    return false;
  });
  FResult = std::vector<std::atomic<int8_t>>(FPlan.size());
}

void TSharedTries::Work(uint8_t* ADestination, size_t AMost) {
  for (size_t made = 0; made < AMost && FFound.load(std::memory_order_acquire) == SIZE_MAX; made++) {
    // Entries are claimed in order, so every entry before one that reproduces is claimed before it.
    const size_t at = FNext.fetch_add(1);
    if (at >= FPlan.size()) return;
    const int32_t option = FLevels.Levels[FPlan[at]];
    TGuessedTry* guess = FInput.Guesses != nullptr ? FInput.Guesses->Find(option) : nullptr;
    int8_t result = 0;
    if (guess != nullptr) {
      int8_t state = TGuessedTry::NOT_MADE;
      // A guess not begun is taken over; one being made is waited for, which takes no longer than
      // making it again and costs no processor.
      if (!guess->Result.compare_exchange_strong(state, TGuessedTry::TAKEN, std::memory_order_acq_rel)) {
        if (state == TGuessedTry::MAKING) state = FInput.Guesses->WaitMade(*guess);
        if (state == 1 || state == 2) result = static_cast<int8_t>(state | GUESSED);
      }
    }
    if (result == 0) {
      result = Reproduces(FInput.Decoded, FInput.DecodedSize, FInput.Found, FInput.FoundSize, FInput.Checksum,
                          ADestination, option)
                   ? 2
                   : 1;
    }
    const bool same = (result & 3) == 2;
    FResult[at].store(result, std::memory_order_release);
    if (same) {
      size_t first = FFound.load();
      while (at < first && !FFound.compare_exchange_weak(first, at)) {
      }
    }
  }
}

size_t TSharedTries::Left() const {
  if (FFound.load(std::memory_order_acquire) != SIZE_MAX) return 0;
  return FPlan.size() - std::min(FPlan.size(), FNext.load());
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
  FLeft.NotifyAll();
}

void TSharedTries::Help(TBufferPool& APool) {
  if (!Enter()) return;
  try {
    TPoolBuffer work = APool.TryTake(OodleDLL::CompressRoom(FInput.DecodedSize));
    if (work) Work(work.Data());
  } catch (...) {
    platform::TLockGuard hold(FLock);
    if (!FFailure) FFailure = std::current_exception();
  }
  Leave();
}

void TSharedTries::Abandon() {
  platform::TUniqueLock hold(FLock);
  FLeft.Wait(hold, [this] { return FInside == 0; });
  FClosed = true;
}

int32_t TSharedTries::Close(TTries& ATries, TLevelWork& AWork) {
  Abandon();
  {
    platform::TLockGuard hold(FLock);
    if (FFailure) std::rethrow_exception(FFailure);
  }
  // The walk again, with the results of the tries made: every entry before the first that reproduces
  // has been made. A guess that stood for one is no longer speculative.
  size_t at = 0;
  const int32_t reproduced = WalkTries(ATries, FInput.DecodedSize, [&](size_t, int32_t AOption) {
    const size_t slot = WorkSlot(AOption);
    AWork.Compressions[slot].fetch_add(1, std::memory_order_relaxed);
    AWork.Bytes[slot].fetch_add(FInput.DecodedSize, std::memory_order_relaxed);
    const int8_t result = FResult[at++].load(std::memory_order_acquire);
    if ((result & GUESSED) != 0) AWork.AddSpeculative(AOption, FInput.DecodedSize, -1);
    return (result & 3) == 2;
  });
  if (reproduced != 0 && FInput.Guesses != nullptr)
    FInput.Guesses->Ended.store(true, std::memory_order_relaxed);
  for (; at < FPlan.size(); at++) {
    const int8_t result = FResult[at].load(std::memory_order_acquire);
    if (result != 0 && (result & GUESSED) == 0)
      AWork.AddSpeculative(FLevels.Levels[FPlan[at]], FInput.DecodedSize);
  }
  return reproduced;
}
