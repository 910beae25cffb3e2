// row_guesses.cpp - the recorder's tries made ahead: while the window before is still verified, each
// row of a window held back tries its likeliest pair on the processors that window leaves idle.
#include <algorithm>

#include "codec/oodle_dll.h"
#include "encoder/row_recorder.h"
#include "runtime/errors.h"

namespace {

// The workers that make a large row's guesses after its first one did not reproduce it.
constexpr size_t CHAIN_MAKERS = 2;

}  // namespace

void TRecorder::Guess(const TVerifyPlan::TClassLevels& ALevels) {
  if (!FHeldBack) return;
  std::vector<int32_t> rows(FRows.size());
  for (size_t r = 0; r < FRows.size(); r++) rows[r] = static_cast<int32_t>(r);
  SortLargestFirst(rows);
  for (const int32_t r : rows) {
    TRow& row = FRows[static_cast<size_t>(r)];
    const TLevelList& pairs = ALevels[static_cast<size_t>(row.Class)];
    if (pairs.Count == 0 || row.RepeatOf >= 0 || row.Started) continue;
    // A large row that the likeliest pair does not reproduce is likely to end its window last: the
    // pairs after it are tried ahead too, in the same order, once that is known.
    const bool large = row.Unpacked >= LARGE_ROW;
    auto guesses = std::make_shared<TGuesses>(pairs.Span().first(large ? pairs.Count : 1));
    row.Guesses = guesses;
    // The rows, Store and window stay as they are until Finish has waited for every guess. Taken
    // here: the row's own jobs may change its fields meanwhile.
    const TSharedTries::TInput input = InputOf(row);
    FGuessJobs->Post(JobPriority(FWindow, 0), [this, guesses, input] {
      if (!FWork.SpeculationPays()) return;
      TPoolBuffer work = GuessBuffer(input);
      if (!work || MakeGuess(input, *guesses, 0, work) != 1 || guesses->Count() < 2) return;
      work.Release();
      // Before the other rows' first guesses. Two makers: each try that ends shows whether the next
      // one is needed, and a try cannot be stopped once begun.
      const size_t makers = std::min(guesses->Count() - 1, CHAIN_MAKERS);
      for (size_t i = 0; i < makers; i++)
        FGuessJobs->Post(FirstPriority(FWindow),
                         [this, guesses, input] { MakeNextGuesses(input, *guesses); });
    });
  }
}

void TRecorder::MakeNextGuesses(const TSharedTries::TInput& AInput, TGuesses& AGuesses) {
  TPoolBuffer work = GuessBuffer(AInput);
  if (!work) return;
  for (size_t at = AGuesses.Claim(); at < AGuesses.Count(); at = AGuesses.Claim()) {
    if (AGuesses.Ended.load(std::memory_order_relaxed) || FGuessJobs->CancelFlag()->load()) return;
    // Taken: the row's walk has begun and makes the rest.
    if (MakeGuess(AInput, AGuesses, at, work) == 0) return;
  }
}

TPoolBuffer TRecorder::GuessBuffer(const TSharedTries::TInput& AInput) {
  try {
    return FPool.TryTake(OodleDLL::CompressRoom(AInput.DecodedSize));
  } catch (const EOutOfMemory&) {
    return {};  // a guess is only a guess: without memory it is not made
  }
}

int8_t TRecorder::MakeGuess(const TSharedTries::TInput& AInput, TGuesses& AGuesses, size_t AEntry,
                            TPoolBuffer& AWork) {
  TGuessedTry& entry = AGuesses[AEntry];
  int8_t state = TGuessedTry::NOT_MADE;
  if (!entry.Result.compare_exchange_strong(state, TGuessedTry::MAKING, std::memory_order_acq_rel)) return 0;
  TTryOutcome outcome;
  try {
    outcome = Reproduces(AInput.Decoded, AInput.DecodedSize, AInput.Found, AInput.FoundSize, AInput.Checksum,
                         AWork.Data(), entry.Option);
  } catch (...) {
    AGuesses.Store(entry, TGuessedTry::NOT_MADE);  // whoever waits for it makes it
    throw;
  }
  FWork.AddSpeculative(entry.Option, AInput.DecodedSize);
  if (outcome.Same) AGuesses.Ended.store(true, std::memory_order_relaxed);
  const int8_t result = outcome.Same ? 2 : 1;
  AGuesses.Store(entry, result, outcome);
  return result;
}

void TRecorder::AbandonGuesses() {
  FGuessJobs->Cancel();
  FGuessJobs->WaitIdle();
}

void TRecorder::GuessDeferred(TRow& ARow) {
  // The makers read the row's bytes from Store: only once it no longer grows.
  if (ARow.Verdict != 0 || FScanning.load(std::memory_order_acquire)) return;
  const TLevelMask deferred = ARow.Tries.Deferred & ~ARow.Tries.Tried;
  if (deferred == 0 || !FWork.SpeculationPays()) return;
  // The guesses made before for the row stay, with their results; the deferred pairs follow, in the
  // order of the row's tries.
  std::vector<int32_t> pairs;
  for (const int32_t option : ARow.Tries.Levels.Span())
    if ((deferred & LevelBit(option)) != 0) pairs.push_back(option);
  std::shared_ptr<TGuesses> guesses = TGuesses::Extended(ARow.Guesses.get(), pairs);
  if (!guesses) return;
  ARow.Guesses = guesses;
  // The rows, Store and window stay as they are until Finish has waited for every guess.
  const TSharedTries::TInput input{FStore.Memory() + ARow.StorePosition,
                                   ARow.Unpacked,
                                   FWindow.Memory + ARow.Offset,
                                   ARow.CSize,
                                   ARow.Checksum,
                                   guesses.get()};
  // A large row is likely to end its window last: its pairs go before the window's first tries; the
  // others' after them, and before the next window's jobs.
  const uint64_t priority =
      ARow.Unpacked >= LARGE_ROW ? FirstPriority(FWindow) : JobPriority(FWindow, int64_t{1} << 33);
  const size_t makers = std::min(guesses->Claimable(), CHAIN_MAKERS);
  for (size_t i = 0; i < makers; i++)
    FGuessJobs->Post(priority, [this, guesses, input] {
      if (FWork.SpeculationPays()) MakeNextGuesses(input, *guesses);
    });
}
