// verify.h - the verification of a candidate: its tries at (codec, level) pairs, the first of them
// that gives back the bytes found, and the tries made ahead or shared with other workers.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "codec/levels.h"
#include "encoder/level_order.h"
#include "platform/sync.h"

class TBufferPool;

// What one try at a (codec, level) pair made of a stream: its bytes again (Same), or else a stream
// of Length bytes (0: none).
struct TTryOutcome {
  bool Same = false;
  int32_t Length = 0;
};

// The verification of one candidate with one (codec, level): Same when compressing its ADecodedSize
// decoded bytes with the codec and level of option value AOption (levels.h) and the fixed options
// gives back exactly the AFoundSize bytes found in the input (AFound, whose CRC-32 is AChecksum).
// ADestination has room for 2 x ADecodedSize bytes. Any thread.
TTryOutcome Reproduces(const uint8_t* ADecoded, int32_t ADecodedSize, const uint8_t* AFound,
                       int32_t AFoundSize, uint32_t AChecksum, uint8_t* ADestination, int32_t AOption);

// Where the lengths of a stream's tries that did not reproduce it point, per codec. A codec's levels
// search ever harder and make ever shorter streams, as a rule: a try that made a longer stream than
// the one found points to the stronger levels of its codec, one that made a shorter stream to the
// weaker. Only the order of a stream's tries follows it, never whether a pair is tried: an encoder
// for which the rule fails on some input costs more tries there, and keeps what it would keep.
struct TLevelHints {
  // Per codec index, the levels pointed to lie strictly between these.
  std::array<int8_t, CODEC_COUNT> Above{MIN_LEVEL - 1, MIN_LEVEL - 1, MIN_LEVEL - 1, MIN_LEVEL - 1};
  std::array<int8_t, CODEC_COUNT> Below{MAX_LEVEL + 1, MAX_LEVEL + 1, MAX_LEVEL + 1, MAX_LEVEL + 1};

  // A try at AOption made ALength bytes (0: none) where AFoundSize were found.
  void Note(int32_t AOption, int32_t ALength, int32_t AFoundSize);
  bool PointsTo(int32_t AOption) const {
    const auto k = static_cast<size_t>(CodecIndexOf(AOption));
    const int32_t level = LevelOf(AOption);
    return Above[k] < level && level < Below[k];
  }
};

// A stream's tries: what it is given to try, and what its tries so far have done.
struct TTries {
  TLevelList Levels;  // in order; those in Levels.Free are tried whatever they cost
  // The others only while the tries of the stream and that one stay within WorkCap level-8
  // equivalents (Level8Equivalents); a level passed over sets Cut.
  double WorkCap = std::numeric_limits<double>::infinity();
  double Spent = 0;      // what the stream's tries have cost, these included
  TLevelMask Tried = 0;  // the pairs it has tried
  bool Cut = false;
  TLevelHints Hints;  // what its tries that did not reproduce point to
  // The pairs of Levels that the hints point away from are left untried (then Deferred) instead of
  // tried after the others, but for those of the probe.
  bool Defer = false;
  // A probe's pairs: tried whatever the hints say; one that the bound passes over is no cut.
  TLevelMask Probe = 0;
  TLevelMask Deferred = 0;  // pairs left so, not tried since
};

// The cost of the try at index AIndex of ATries' levels for a stream of ADecodedSize decoded bytes
// when its walk may make it, or a negative value when its bound passes it over (only a try beyond the
// free ones).
double WalkCost(const TTries& ATries, size_t AIndex, int32_t ADecodedSize);

// The next try of the walk of ATries through a stream of ADecodedSize decoded bytes: the first of its
// levels in order that it has not tried and that its bound lets it make, among those its hints point
// to and then (unless it defers them, and they are no probe's) among the others; counted in Tried
// and Spent. A pair passed
// over sets Cut, a pair deferred is marked in Deferred. Levels.Count when the walk is done.
size_t NextTry(TTries& ATries, int32_t ADecodedSize);

// The walk of ATries through a stream of ADecodedSize decoded bytes, AFoundSize found: each try that
// NextTry gives is made with ATry(index, option value) -> TTryOutcome until one reproduces, the
// length of each other pointing the next. Returns the option value that reproduced, or 0. What it
// tries depends only on what it was given and on what its tries made.
template <class TTry>
int32_t WalkTries(TTries& ATries, int32_t ADecodedSize, int32_t AFoundSize, TTry&& ATry) {
  for (size_t i = NextTry(ATries, ADecodedSize); i < ATries.Levels.Count; i = NextTry(ATries, ADecodedSize)) {
    const int32_t option = ATries.Levels.Levels[i];
    const TTryOutcome outcome = ATry(i, option);
    if (outcome.Same) return option;
    ATries.Hints.Note(option, outcome.Length, AFoundSize);
  }
  return 0;
}

// A try made ahead, on a processor the window before left idle, before the candidate's own tries are
// known: its pair and whether it reproduced. Whoever moves Result from NOT_MADE first makes the try:
// the maker of the guess (to MAKING), or the candidate's own walk (to TAKEN), which then makes it
// itself. The maker stores the result (1 did not reproduce, 2 did) with release, or NOT_MADE again
// when its try failed, and then tells its TGuesses; the length its try made is stored before.
struct TGuessedTry {
  static constexpr int8_t NOT_MADE = 0, MAKING = 3, TAKEN = 4;
  int32_t Option = 0;
  std::atomic<int8_t> Result{NOT_MADE};
  std::atomic<int32_t> Length{0};
};

// A candidate's tries made ahead: the likeliest pair first; for a large candidate that it does not
// reproduce, the pairs that follow it in the likely order, which the guess makers claim in turn; after
// its tries, the known pairs that they left for the search walk.
class TGuesses {
 public:
  // AFirst: the first entry that Claim gives; those before it are made otherwise.
  explicit TGuesses(std::span<const int32_t> AOptions, size_t AFirst = 1);
  TGuesses(const TGuesses&) = delete;
  TGuesses& operator=(const TGuesses&) = delete;
  // The guesses of ABefore (none when null), each with its result when it has been made, followed
  // by the pairs of AMore that they lack, which are those that Claim gives; null when there are none.
  // A guess of ABefore that is being made, or that a try has taken, is not made in the new ones.
  static std::shared_ptr<TGuesses> Extended(TGuesses* ABefore, std::span<const int32_t> AMore);

  size_t Count() const { return FTries.size(); }
  // The entries that Claim gives, from AFirst on.
  size_t Claimable() const { return FTries.size() > FFirst ? FTries.size() - FFirst : 0; }
  TGuessedTry& operator[](size_t AIndex) { return FTries[AIndex]; }
  // The entry of option value AOption, or null.
  TGuessedTry* Find(int32_t AOption);
  // A guess maker: the next entry to make (from AFirst on); Count() or more when none is left.
  size_t Claim() { return FNext.fetch_add(1); }
  // A guess maker, when its try of AEntry has ended: stores AResult and what it made, and wakes
  // whoever waits for it.
  void Store(TGuessedTry& AEntry, int8_t AResult, TTryOutcome AOutcome = {});
  // The walk: waits while AEntry is being made; returns its result (NOT_MADE when its maker failed).
  int8_t WaitMade(TGuessedTry& AEntry);
  // Set once a try of the candidate has reproduced it: the makers make no more.
  std::atomic<bool> Ended{false};

 private:
  std::vector<TGuessedTry> FTries;  // never resized: the makers and the walk hold references
  const size_t FFirst;
  std::atomic<size_t> FNext;
  platform::TLock FLock;
  platform::TCondition FMade;
};

// The tries of one candidate: the walk of its TTries (WalkTries), each try a full compress
// (Reproduces), until one reproduces it. The owner, one worker, makes them; helpers on other workers
// may make tries beside it, each claiming the next try that the walk would make if the tries still
// being made did not reproduce and pointed nowhere. The outcome is the walk the owner alone would make:
// the first pair that reproduces, with its Tried, Spent, Cut and hints; tries that the walk did not
// need are speculative and counted apart. What is recorded never depends on how many helpers ran.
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

  // The owner: makes at most AMost tries, with ADestination, and returns once the walk is decided
  // or AMost are made.
  void Work(uint8_t* ADestination, size_t AMost = SIZE_MAX);
  // Tries that no one has claimed and that the walk may still need.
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
  // Per level: UNCLAIMED, CLAIMED while being made, then FAILED or SAME, with GUESSED when a guess
  // stood for it; its length is stored before.
  static constexpr int8_t UNCLAIMED = 0, FAILED = 1, SAME = 2, CLAIMED = 3, GUESSED = 4;
  struct TEntry {
    std::atomic<int8_t> State{UNCLAIMED};
    std::atomic<int32_t> Length{0};
  };
  // The walk with the results so far, to the first try without one: its index (Levels.Count when the
  // walk is decided). ASpeculate: a try being made counts as one that did not reproduce and points
  // nowhere, and the walk goes on to the first unclaimed one. *AReproduced: the walk's option value.
  size_t Trace(bool ASpeculate, int32_t* AReproduced = nullptr) const;
  // Makes the try at level AIndex, claimed, with ADestination; stores its result.
  void Make(size_t AIndex, uint8_t* ADestination);
  // Takes the next try to make (Levels.Count when none): the first unclaimed one of the walk that
  // speculates, claimed; AWait: waits while the walk needs a try that another is making.
  size_t Claim(bool AWait);

  TInput FInput;
  const TTries FStart;
  std::vector<TEntry> FEntries;  // per level of FStart
  platform::TLock FLock;
  platform::TCondition FChanged;  // signalled when a try ends or a helper leaves
  int32_t FInside = 0;            // helpers inside (under FLock)
  bool FClosed = false;           // under FLock
  std::exception_ptr FFailure;    // of a helper's try (under FLock)

  bool Enter();
  void Leave();
};
