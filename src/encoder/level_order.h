// level_order.h - the order in which verification tries the codec's levels on the streams of a
// window, learnt from the streams decided before them.
//
// The known levels are level 8 and every level that has kept a stream. A stream tries them in the
// order that costs least on average: by the share of the streams each has kept recently (a window
// counts half as much as the one after it) against the cost of a try at it (the vendor's published
// speed), a level with twice the share tried before one that costs twice as little. Level 8 comes
// first while nothing is known. A stream that no known level reproduces may search the others,
// cheapest first: the window's first stream does when it needs to, and later ones while the window's
// searches last (one, and one more after each search that teaches a level); see TRecorder.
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

// A set of levels: bit level - MIN_LEVEL.
using TLevelMask = uint32_t;
inline TLevelMask LevelBit(int32_t ALevel) { return TLevelMask{1} << (ALevel - MIN_LEVEL); }

// Levels in the order they are tried; a copy that each verification job carries.
struct TLevelList {
  std::array<int32_t, STREAM_LEVELS> Levels{};
  size_t Count = 0;
  // The first Free levels are known: they are tried whatever they cost; the others (a search's) only
  // within a stream's bound on its tries.
  size_t Free = 0;
  std::span<const int32_t> Span() const { return {Levels.data(), Count}; }
  TLevelMask Mask() const;
  void Add(int32_t ALevel) { Levels[Count++] = ALevel; }
};

// Used by the encoding thread only.
class TLevelOrder {
 public:
  // Every level that makes streams, in the order of their slots (and of ties).
  static constexpr std::array<int32_t, STREAM_LEVELS> FIXED_ORDER = {8, 4, 3, 6, 7, 5, 9, 2, 1, -1, -2, -3, -4};

  // The known levels, in the order the streams of the next window try them; all free.
  TLevelList Levels() const { return OrderWith(FWeight, 0); }
  // The same once a stream of the window has taught ALevel (0: nothing): a level new to the run
  // comes first (the window is likely to hold more of it); a known one keeps its place.
  TLevelList After(int32_t ALevel) const { return OrderWith(FWeight, ALevel); }
  // The levels outside AKnown, cheapest first: a search's, none of them free.
  static TLevelList Search(TLevelMask AKnown);

  // After the window's verification: AKept[i] is the number of its streams that level
  // FIXED_ORDER[i] reproduced.
  void EndWindow(std::span<const int64_t, STREAM_LEVELS> AKept);

 private:
  TLevelList OrderWith(const std::array<int64_t, STREAM_LEVELS>& AWeight, int32_t AFirst) const;

  // Streams each level kept, in 1/1024ths, halved at the end of every window before the window's
  // own are added.
  std::array<int64_t, STREAM_LEVELS> FWeight{};
  TLevelMask FKnown = 0;  // levels that have kept a stream
};

// The position of ALevel in TLevelOrder::FIXED_ORDER, or -1 for a level that makes no streams.
int32_t LevelSlot(int32_t ALevel);

// What verification has spent per level: compress calls and the decoded bytes given to them, indexed
// by level - MIN_LEVEL. Raised by the workers with relaxed increments; read once they have run.
struct TLevelWork {
  static constexpr size_t SIZE = MAX_LEVEL - MIN_LEVEL + 1;
  std::array<std::atomic<int64_t>, SIZE> Compressions{};
  std::array<std::atomic<int64_t>, SIZE> Bytes{};
};
