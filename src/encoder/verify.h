// verify.h - the verification of a candidate: its tries at (codec, level) pairs, the first of them
// that gives back the bytes found, and the tries made ahead or shared with other workers.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <limits>
#include <span>
#include <vector>

#include "encoder/level_order.h"
#include "platform/sync.h"

class TBufferPool;

// The verification of one candidate with one (codec, level): true when compressing its ADecodedSize
// decoded bytes with the codec and level of option value AOption (levels.h) and the fixed options
// gives back exactly the AFoundSize bytes found in
// the input (AFound, whose CRC-32 is AChecksum). ADestination has room for 2 x ADecodedSize bytes.
// Any thread.
bool Reproduces(const uint8_t* ADecoded, int32_t ADecodedSize, const uint8_t* AFound, int32_t AFoundSize,
                uint32_t AChecksum, uint8_t* ADestination, int32_t AOption);

// A stream's tries: what it is given to try, and what its tries so far have done.
struct TTries {
  TLevelList Levels;  // in order; those in Levels.Free are tried whatever they cost
  // The others only while the tries of the stream and that one stay within WorkCap level-8
  // equivalents (Level8Equivalents); a level passed over sets Cut.
  double WorkCap = std::numeric_limits<double>::infinity();
  double Spent = 0;      // what the stream's tries have cost, these included
  TLevelMask Tried = 0;  // the pairs it has tried
  bool Cut = false;
};

// The cost of the try at index AIndex of ATries' levels for a stream of ADecodedSize decoded bytes
// when its walk may make it, or a negative value when its bound passes it over (only a try beyond the
// free ones).
double WalkCost(const TTries& ATries, size_t AIndex, int32_t ADecodedSize);

// The walk of ATries through a stream of ADecodedSize decoded bytes: its levels in order, each that it
// has not tried and that its bound lets it make (a pair passed over sets Cut) tried with
// ATry(index, option value) until one reproduces; Tried and Spent count the tries made. Returns the
// option value that reproduced, or 0. What it tries depends only on what it has tried before.
template <class TTry>
int32_t WalkTries(TTries& ATries, int32_t ADecodedSize, TTry&& ATry) {
  for (size_t i = 0; i < ATries.Levels.Count; i++) {
    const int32_t option = ATries.Levels.Levels[i];
    if ((ATries.Tried & LevelBit(option)) != 0) continue;
    const double cost = WalkCost(ATries, i, ADecodedSize);
    if (cost < 0) {
      ATries.Cut = true;
      continue;
    }
    ATries.Spent += cost;
    ATries.Tried |= LevelBit(option);
    if (ATry(i, option)) return option;
  }
  return 0;
}

// A try made ahead, on a processor the window before left idle, before the candidate's own tries are
// known: its pair and whether it reproduced. Whoever moves Result from NOT_MADE first makes the try:
// the maker of the guess (to MAKING), or the candidate's own walk (to TAKEN), which then makes it
// itself. The maker stores the result (1 did not reproduce, 2 did) with release, or NOT_MADE again
// when its try failed, and then tells its TGuesses.
struct TGuessedTry {
  static constexpr int8_t NOT_MADE = 0, MAKING = 3, TAKEN = 4;
  int32_t Option = 0;
  std::atomic<int8_t> Result{NOT_MADE};
};

// A candidate's tries made ahead: the likeliest pair first; for a large candidate that it does not
// reproduce, the pairs that follow it in the likely order, which the guess makers claim in turn.
class TGuesses {
 public:
  explicit TGuesses(std::span<const int32_t> AOptions);
  TGuesses(const TGuesses&) = delete;
  TGuesses& operator=(const TGuesses&) = delete;

  size_t Count() const { return FTries.size(); }
  TGuessedTry& operator[](size_t AIndex) { return FTries[AIndex]; }
  // The entry of option value AOption, or null.
  TGuessedTry* Find(int32_t AOption);
  // A guess maker: the next entry to make (from the second on); Count() or more when none is left.
  size_t Claim() { return FNext.fetch_add(1); }
  // A guess maker, when its try of AEntry has ended: stores AResult and wakes whoever waits for it.
  void Store(TGuessedTry& AEntry, int8_t AResult);
  // The walk: waits while AEntry is being made; returns its result (NOT_MADE when its maker failed).
  int8_t WaitMade(TGuessedTry& AEntry);
  // Set once a try of the candidate has reproduced it: the makers make no more.
  std::atomic<bool> Ended{false};

 private:
  std::vector<TGuessedTry> FTries;  // never resized: the makers and the walk hold references
  std::atomic<size_t> FNext{1};
  platform::TLock FLock;
  platform::TCondition FMade;
};

// The tries of one candidate: the (codec, level) pairs of its TTries in order, each a full compress
// (Reproduces), until one reproduces it; a pair passed over by the bound sets Cut. The owner, one
// worker, makes them; helpers on other workers may make the later ones beside it, each claiming the
// next try in order. The outcome is the walk the owner alone would make: the first pair in order
// that reproduces, with its Tried, Spent and Cut; tries made after that pair are speculative and
// counted apart. What is recorded never depends on how many helpers ran.
class TSharedTries {
 public:
  struct TInput {
    const uint8_t* Decoded;
    int32_t DecodedSize;
    const uint8_t* Found;
    int32_t FoundSize;
    uint32_t Checksum;
    TGuesses* Guesses = nullptr;  // tries made ahead: their results stand for those pairs
  };
  TSharedTries(const TInput& AInput, const TTries& ATries);
  TSharedTries(const TSharedTries&) = delete;
  TSharedTries& operator=(const TSharedTries&) = delete;

  // The owner: makes at most AMost of the tries still unclaimed, in order, with ADestination.
  void Work(uint8_t* ADestination, size_t AMost = SIZE_MAX);
  // Tries not claimed yet, when none so far has reproduced.
  size_t Left() const;
  // A helper, on any thread: makes tries still unclaimed with a buffer of its own from APool (none
  // when the pool has no room), unless the owner has closed the tries (the candidate's bytes may be
  // gone then). A failure is kept for Close.
  void Help(TBufferPool& APool);
  // The owner, after its last Work: waits for the helpers inside, closes the tries, and replays the
  // walk into ATries: returns the option value that reproduces, or 0. Counts the walk's tries in
  // AWork, the others in its speculative counters; rethrows a failure of a helper's try.
  int32_t Close(TTries& ATries, TLevelWork& AWork);
  // The owner, when its own Work failed: waits for the helpers inside and closes the tries.
  void Abandon();

 private:
  TInput FInput;
  std::vector<size_t> FPlan;  // indices into the levels: the tries made when none reproduces
  // Per plan entry: 0 not made, 1 did not reproduce, 2 did; GUESSED when the guess stood for it.
  std::vector<std::atomic<int8_t>> FResult;
  static constexpr int8_t GUESSED = 4;
  std::atomic<size_t> FNext{0};          // the next plan entry to claim
  std::atomic<size_t> FFound{SIZE_MAX};  // the first plan entry found to reproduce
  const TLevelList FLevels;
  platform::TLock FLock;
  platform::TCondition FLeft;   // signalled when a helper leaves
  int32_t FInside = 0;          // helpers inside (under FLock)
  bool FClosed = false;         // under FLock
  std::exception_ptr FFailure;  // of a helper's try (under FLock)

  bool Enter();
  void Leave();
};
