// level_order.h - the order in which verification tries the codecs' levels on the streams of a
// window, learnt from the streams decided before them.
//
// A stream of codec class 0 or 1 is tried with codec 8, one of class 2 with codecs 9 and 11, one of
// class 3 with codec 13. What is tried is a (codec, level) pair, named by its option value (levels.h);
// everything below is learnt per pair, so per codec. The known pairs of a class are level 8 of each
// of its codecs and every pair that has kept a stream. A stream tries them in the order that costs
// least on average per byte: by the share of the decoded bytes each has kept recently (a window counts
// half as much as the one after it) against the cost of a try at it (the vendor's published speed), a
// level with twice the share tried before one that costs twice as little. Level 8 comes first while
// nothing is known. A stream that no known level reproduces may search the others, cheapest first,
// when its turn comes (search_pacing.h, verify_plan.h).
//
// What a window sees is fixed before its verification starts and learnt only from streams decided
// before, so the order, and with it the level that each stream records, does not depend on how many
// processors verify the window or in which order they finish.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "codec/levels.h"

// The levels that make streams: every level but 0, which stores.
constexpr size_t STREAM_LEVELS = MAX_LEVEL - MIN_LEVEL;
// The (codec, level) pairs that make streams: codec index x STREAM_LEVELS + the level's slot.
constexpr size_t TRY_SLOTS = CODEC_COUNT * STREAM_LEVELS;
// The most pairs that a stream of one class may try: two codecs write class 2.
constexpr size_t CLASS_TRIES = 2 * STREAM_LEVELS;

// A set of (codec, level) pairs, given by their option values: bit codec index x 16 + (level & 15);
// for codec 8 that is bit level & 15.
using TLevelMask = uint64_t;
inline TLevelMask LevelBit(int32_t AOption) {
  return TLevelMask{1} << (CodecIndexOf(AOption) * 16 + (AOption & 15));
}

// Option values in the order they are tried; a copy that each verification job carries.
struct TLevelList {
  std::array<int32_t, CLASS_TRIES> Levels{};
  size_t Count = 0;
  // The pairs tried whatever they cost; the others only within a stream's bound on its tries.
  TLevelMask Free = 0;
  std::span<const int32_t> Span() const { return {Levels.data(), Count}; }
  TLevelMask Mask() const;
  void Add(int32_t ALevel) { Levels[Count++] = ALevel; }
};

// The free pair of AList: its cheapest (the first of those that cost the same), none when it is empty.
TLevelMask CheapestFree(const TLevelList& AList);

// Used by the encoding thread only.
class TLevelOrder {
 public:
  // Every level that makes streams, in the order of their slots (and of ties); each codec's levels
  // take their slots in this order, codec after codec.
  static constexpr std::array<int32_t, STREAM_LEVELS> FIXED_ORDER = {8, 4, 3,  6,  7,  5, 9,
                                                                     2, 1, -1, -2, -3, -4};

  // The known pairs of class AClass, in the order the class's streams of the next window try them;
  // the cheapest of them is free (CheapestFree). Codec 8's alone for classes 0 and 1.
  TLevelList Levels(int32_t AClass = 1) const { return OrderWith(AClass, 0, nullptr); }
  // The same once a stream of the window has taught AOption (0: nothing): a pair new to the run
  // comes first (the window is likely to hold more of it); a known one keeps its place.
  TLevelList After(int32_t AClass, int32_t AOption) const { return OrderWith(AClass, AOption, nullptr); }
  // The same once several streams of the window have kept AKept[i] decoded bytes with the pair of slot
  // i: they weigh as the window's own share would.
  TLevelList Sampled(int32_t AClass, std::span<const int64_t, TRY_SLOTS> AKept) const {
    return OrderWith(AClass, 0, AKept.data());
  }
  // True once a pair of class AClass has kept a stream in the run.
  bool Learnt(int32_t AClass) const;
  // The pairs of class AClass outside AKnown, cheapest first (ties: codec by codec): a search's, none
  // of them free.
  static TLevelList Search(TLevelMask AKnown, int32_t AClass = 1);

  // After the window's verification: AKept[i] is the decoded bytes of its streams that the pair of slot i
  // (LevelSlot) reproduced.
  void EndWindow(std::span<const int64_t, TRY_SLOTS> AKept);

 private:
  // AKept, when given: decoded bytes per slot kept by the window so far, which weigh beside FWeight.
  TLevelList OrderWith(int32_t AClass, int32_t AFirst, const int64_t* AKept) const;

  // Decoded bytes of the streams each pair kept, halved at the end of every window before the window's
  // own are added.
  std::array<int64_t, TRY_SLOTS> FWeight{};
  TLevelMask FKnown = 0;  // pairs that have kept a stream
};

// The slot of option value AOption: its codec index x STREAM_LEVELS + the position of its level in
// TLevelOrder::FIXED_ORDER, or -1 for a value that names no pair that makes streams.
int32_t LevelSlot(int32_t AOption);

// What verification has spent per (codec, level): compress calls and the decoded bytes given to them,
// indexed by WorkSlot (codec 8's by level - MIN_LEVEL). Raised by the workers with relaxed
// increments; read once they have run.
struct TLevelWork {
  static constexpr size_t SIZE = WORK_SLOTS;
  std::array<std::atomic<int64_t>, SIZE> Compressions{};
  std::array<std::atomic<int64_t>, SIZE> Bytes{};
  // Tries that idle workers made beside a candidate's walk after the pair that reproduced it: their
  // count and their cost in level-8 equivalents (Level8Equivalents), rounded down per try.
  std::atomic<int64_t> SpeculativeCompressions{0};
  std::atomic<int64_t> SpeculativeEquivalents{0};
  // A try at option value AOption of ADecodedSize bytes made speculatively (ACount 1), or one so
  // made that a walk then took as its own (ACount -1).
  // The level-8 equivalents of the walks' own tries (those counted in Compressions and Bytes).
  double DecidedEquivalents() const;
  // Tries made ahead pay while what they cost beyond the walks' own tries stays within half of what
  // the walks cost: a run whose tries ahead keep missing makes no more of them (any thread; the
  // answer depends on timing, and only ever decides whether a try is made ahead, never its outcome).
  bool SpeculationPays() const {
    return static_cast<double>(SpeculativeEquivalents.load(std::memory_order_relaxed)) <=
           DecidedEquivalents() / 2;
  }
  void AddSpeculative(int32_t AOption, int32_t ADecodedSize, int64_t ACount = 1) {
    SpeculativeCompressions.fetch_add(ACount, std::memory_order_relaxed);
    SpeculativeEquivalents.fetch_add(
        ACount * static_cast<int64_t>(Level8Equivalents(LevelOf(AOption), ADecodedSize)),
        std::memory_order_relaxed);
  }
};
