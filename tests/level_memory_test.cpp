// level_memory_test.cpp - the order of the known levels remembers the windows before the last one:
// each counts half as much as the window after it, but still counts.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "codec/levels.h"
#include "encoder/level_order.h"

namespace {

std::array<int64_t, TRY_SLOTS> kept_at(int32_t ALevel, int64_t ACount) {
  std::array<int64_t, TRY_SLOTS> kept{};
  kept[static_cast<size_t>(LevelSlot(ALevel))] = ACount;
  return kept;
}

std::vector<int32_t> order_of(const TLevelOrder& AOrder) {
  const TLevelList list = AOrder.Levels();
  return {list.Span().begin(), list.Span().end()};
}

// Level 9 kept 100 streams two windows ago, level 8 one stream in the last window and level 9 none:
// level 9's share (half of 100) still outweighs its cost against level 8's one stream. An order
// that forgot every window but the last would put level 8 first.
TEST(LevelMemory, AnOlderWindowStillCountsAtHalfTheWeightOfTheOneAfterIt) {
  TLevelOrder order;
  order.EndWindow(kept_at(9, 100));
  order.EndWindow(kept_at(8, 1));
  EXPECT_EQ(order_of(order), (std::vector<int32_t>{9, 8}));
  // Halved once more per window, level 9's share falls behind at last.
  for (int window = 0; window < 8; window++) order.EndWindow(kept_at(8, 1));
  EXPECT_EQ(order_of(order), (std::vector<int32_t>{8, 9}));
}

}  // namespace
