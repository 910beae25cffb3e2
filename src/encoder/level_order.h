// level_order.h - the order in which verification tries the codec's levels on the streams of a
// window, learnt from the windows before it.
//
// Level 8 comes first while nothing is known. After that, the levels that have kept streams come
// first, the one that kept most before the others, ties in FIXED_ORDER. A level that has never kept a
// stream is tried only in a probe window: the first window that records candidates, and every
// PROBE_EVERY-th such window after it; in the others only level 8 and the levels that have paid are
// tried. So input whose streams no level reproduces costs, in the long run, a full search of every
// level on a quarter of its streams and one level-8 try on the rest.
//
// While no level has kept a stream, a probe window learns from its first row, the pilot: it is
// verified alone, and the window's other rows take the order as if the pilot's window had ended.
// So an archive made at one level pays the full search once, not for every stream of its first
// window.
//
// What a window sees is fixed before its verification starts (and, for a pilot window, once its
// pilot is verified) and learnt only from rows decided before, so the order, and with it the level
// that each stream records, does not depend on how many processors verify the window or in which
// order they finish.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "codec/levels.h"

// The levels that make streams: every level but 0, which stores.
constexpr size_t STREAM_LEVELS = MAX_LEVEL - MIN_LEVEL;

// Levels in the order they are tried; a copy that each verification job carries.
struct TLevelList {
  std::array<int32_t, STREAM_LEVELS> Levels{};
  size_t Count = 0;
  // The first Free levels are level 8 and those that have kept streams: they are tried whatever they
  // cost; the others (a probe's) only within a stream's bound on its tries.
  size_t Free = 1;
  std::span<const int32_t> Span() const { return {Levels.data(), Count}; }
};

// Used by the encoding thread only.
class TLevelOrder {
 public:
  // Every level that makes streams, in the order they are tried while none has kept anything.
  static constexpr std::array<int32_t, STREAM_LEVELS> FIXED_ORDER = {8, 4, 3, 6, 7, 5, 9, 2, 1, -1, -2, -3, -4};
  static constexpr int64_t PROBE_EVERY = 4;

  // The levels to try on the streams of the window about to be verified.
  TLevelList Levels() const { return OrderWith(FKept); }
  // True while no level has kept a stream: the next window verifies a pilot first.
  bool Uninformed() const;
  // The levels for the rest of the window once its pilot was reproduced by ALevel (0: by none).
  TLevelList AfterPilot(int32_t ALevel) const;

  // After the window's verification: AKept[i] is the number of its streams that level
  // FIXED_ORDER[i] reproduced; ARecorded tells whether the window recorded any candidate.
  void EndWindow(std::span<const int64_t, STREAM_LEVELS> AKept, bool ARecorded);

 private:
  TLevelList OrderWith(const std::array<int64_t, STREAM_LEVELS>& AKept) const;

  std::array<int64_t, STREAM_LEVELS> FKept{};  // streams each level kept, over the run
  int64_t FRecordingWindows = 0;               // windows that recorded candidates so far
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
