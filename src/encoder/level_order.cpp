// level_order.cpp - the order of the levels that verification tries.
#include "encoder/level_order.h"

#include <algorithm>
#include <numeric>

TLevelOrder::TLevelOrder() { Order(); }

void TLevelOrder::EndWindow(std::span<const int64_t, FIXED_ORDER.size()> AKept, bool ARecorded) {
  for (size_t i = 0; i < FIXED_ORDER.size(); i++) FKept[i] += AKept[i];
  if (ARecorded) FRecordingWindows++;
  Order();
}

void TLevelOrder::Order() {
  std::array<size_t, FIXED_ORDER.size()> slots;
  std::iota(slots.begin(), slots.end(), size_t{0});
  // Stable: equal counts keep the fixed order.
  std::stable_sort(slots.begin(), slots.end(), [&](size_t a, size_t b) { return FKept[a] > FKept[b]; });
  const bool probe = FRecordingWindows % PROBE_EVERY == 0;
  FCount = 0;
  for (size_t slot : slots)
    if (probe || FKept[slot] > 0 || FIXED_ORDER[slot] == 8) FLevels[FCount++] = FIXED_ORDER[slot];
}

int32_t LevelSlot(int32_t ALevel) {
  const auto* at = std::find(TLevelOrder::FIXED_ORDER.begin(), TLevelOrder::FIXED_ORDER.end(), ALevel);
  return at == TLevelOrder::FIXED_ORDER.end() ? -1
                                              : static_cast<int32_t>(at - TLevelOrder::FIXED_ORDER.begin());
}
