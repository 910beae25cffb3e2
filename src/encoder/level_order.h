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
// What a window sees is fixed before its verification starts and learnt only from whole windows
// before it, so the order, and with it the level that each stream records, does not depend on how
// many processors verify the window or in which order they finish.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "codec/levels.h"

class TLevelOrder {
 public:
  // Every level that makes streams, in the order they are tried while none has kept anything.
  static constexpr std::array<int32_t, 13> FIXED_ORDER = {8, 4, 3, 6, 7, 5, 9, 2, 1, -1, -2, -3, -4};
  static constexpr int64_t PROBE_EVERY = 4;

  TLevelOrder();

  // The levels to try on the streams of the window about to be verified. Valid until the next call
  // of EndWindow.
  std::span<const int32_t> Levels() const { return {FLevels.data(), FCount}; }

  // After the window's verification: AKept[i] is the number of its streams that level
  // FIXED_ORDER[i] reproduced; ARecorded tells whether the window recorded any candidate.
  void EndWindow(std::span<const int64_t, FIXED_ORDER.size()> AKept, bool ARecorded);

 private:
  void Order();

  std::array<int64_t, FIXED_ORDER.size()> FKept{};  // streams each level kept, over the run
  int64_t FRecordingWindows = 0;                    // windows that recorded candidates so far
  std::array<int32_t, FIXED_ORDER.size()> FLevels{};
  size_t FCount = 0;
};

// The position of ALevel in TLevelOrder::FIXED_ORDER, or -1 for a level that makes no streams.
int32_t LevelSlot(int32_t ALevel);

// The levels of one window's verification, a copy that each job carries.
struct TLevelList {
  std::array<int32_t, TLevelOrder::FIXED_ORDER.size()> Levels{};
  size_t Count = 0;
  std::span<const int32_t> Span() const { return {Levels.data(), Count}; }
};

// What verification has spent per level: compress calls and the decoded bytes given to them, indexed
// by level - MIN_LEVEL. Raised by the workers with relaxed increments; read once they have run.
struct TLevelWork {
  static constexpr size_t SIZE = MAX_LEVEL - MIN_LEVEL + 1;
  std::array<std::atomic<int64_t>, SIZE> Compressions{};
  std::array<std::atomic<int64_t>, SIZE> Bytes{};
};
