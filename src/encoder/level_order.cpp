// level_order.cpp - the order of the levels that verification tries.
#include "encoder/level_order.h"

#include <algorithm>
#include <numeric>

bool TLevelOrder::Uninformed() const {
  return std::all_of(FKept.begin(), FKept.end(), [](int64_t AKept) { return AKept == 0; });
}

TLevelList TLevelOrder::AfterPilot(int32_t ALevel) const {
  std::array<int64_t, STREAM_LEVELS> kept = FKept;
  const int32_t slot = LevelSlot(ALevel);
  if (slot >= 0) kept[static_cast<size_t>(slot)]++;
  return OrderWith(kept);
}

void TLevelOrder::EndWindow(std::span<const int64_t, STREAM_LEVELS> AKept, bool ARecorded) {
  for (size_t i = 0; i < STREAM_LEVELS; i++) FKept[i] += AKept[i];
  if (ARecorded) FRecordingWindows++;
}

TLevelList TLevelOrder::OrderWith(const std::array<int64_t, STREAM_LEVELS>& AKept) const {
  std::array<size_t, STREAM_LEVELS> slots;
  std::iota(slots.begin(), slots.end(), size_t{0});
  // Stable: equal counts keep the fixed order.
  std::stable_sort(slots.begin(), slots.end(), [&](size_t a, size_t b) { return AKept[a] > AKept[b]; });
  const bool probe = FRecordingWindows % PROBE_EVERY == 0;
  TLevelList list;
  size_t known = 0;
  for (size_t slot : slots) {
    if (probe || AKept[slot] > 0 || FIXED_ORDER[slot] == 8) list.Levels[list.Count++] = FIXED_ORDER[slot];
    if (AKept[slot] > 0 || FIXED_ORDER[slot] == 8) known++;
  }
  // The levels that have kept streams and level 8 come first.
  list.Free = known;
  return list;
}

int32_t LevelSlot(int32_t ALevel) {
  const auto* at = std::find(TLevelOrder::FIXED_ORDER.begin(), TLevelOrder::FIXED_ORDER.end(), ALevel);
  return at == TLevelOrder::FIXED_ORDER.end() ? -1
                                              : static_cast<int32_t>(at - TLevelOrder::FIXED_ORDER.begin());
}
