// level_order.cpp - the order of the levels that verification tries.
#include "encoder/level_order.h"

#include <algorithm>
#include <numeric>

namespace {

// The published speed of a level in tenths of MB/s: a try's cost is its inverse, in whole numbers so
// that the order is the same on every machine.
int64_t speed_tenths(int32_t ALevel) { return static_cast<int64_t>(PublishedCompressSpeed(ALevel) * 10 + 0.5); }

}  // namespace

TLevelMask TLevelList::Mask() const {
  TLevelMask mask = 0;
  for (size_t i = 0; i < Count; i++) mask |= LevelBit(Levels[i]);
  return mask;
}

TLevelList TLevelOrder::Search(TLevelMask AKnown) {
  std::array<int32_t, STREAM_LEVELS> levels = FIXED_ORDER;
  std::stable_sort(levels.begin(), levels.end(),
                   [](int32_t a, int32_t b) { return speed_tenths(a) > speed_tenths(b); });
  TLevelList list;
  for (int32_t level : levels)
    if ((AKnown & LevelBit(level)) == 0) list.Add(level);
  return list;
}

void TLevelOrder::EndWindow(std::span<const int64_t, STREAM_LEVELS> AKept) {
  for (size_t i = 0; i < STREAM_LEVELS; i++) {
    FWeight[i] = FWeight[i] / 2 + 1024 * AKept[i];
    if (AKept[i] > 0) FKnown |= LevelBit(FIXED_ORDER[i]);
  }
}

TLevelList TLevelOrder::OrderWith(const std::array<int64_t, STREAM_LEVELS>& AWeight, int32_t AFirst) const {
  std::array<size_t, STREAM_LEVELS> slots;
  std::iota(slots.begin(), slots.end(), size_t{0});
  // Share against cost: weight x speed, highest first; ties keep the fixed order.
  std::stable_sort(slots.begin(), slots.end(), [&](size_t a, size_t b) {
    return AWeight[a] * speed_tenths(FIXED_ORDER[a]) > AWeight[b] * speed_tenths(FIXED_ORDER[b]);
  });
  // A level that was known before takes its place in the learnt order.
  if (AFirst != 0 && ((FKnown | LevelBit(8)) & LevelBit(AFirst)) != 0) AFirst = 0;
  const TLevelMask known = FKnown | LevelBit(8) | (AFirst != 0 ? LevelBit(AFirst) : 0);
  TLevelList list;
  if (AFirst != 0) list.Add(AFirst);
  for (size_t slot : slots) {
    const int32_t level = FIXED_ORDER[slot];
    if ((known & LevelBit(level)) != 0 && level != AFirst) list.Add(level);
  }
  list.Free = list.Count;
  return list;
}

int32_t LevelSlot(int32_t ALevel) {
  const auto* at = std::find(TLevelOrder::FIXED_ORDER.begin(), TLevelOrder::FIXED_ORDER.end(), ALevel);
  return at == TLevelOrder::FIXED_ORDER.end() ? -1
                                              : static_cast<int32_t>(at - TLevelOrder::FIXED_ORDER.begin());
}
