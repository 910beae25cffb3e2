// level_order_test.cpp - the levels verification tries: level 8 first while nothing is known, the
// levels that kept streams first after that, and the levels that never paid only in probe windows.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "codec/levels.h"
#include "encoder/level_order.h"

namespace {

using TKept = std::array<int64_t, STREAM_LEVELS>;

std::vector<int32_t> levels(const TLevelOrder& AOrder) {
  const TLevelList list = AOrder.Levels();
  return {list.Span().begin(), list.Span().end()};
}

TKept kept(std::initializer_list<std::pair<int32_t, int64_t>> ACounts) {
  TKept k{};
  for (auto [level, count] : ACounts) k[static_cast<size_t>(LevelSlot(level))] = count;
  return k;
}

const std::vector<int32_t> EVERY_LEVEL(TLevelOrder::FIXED_ORDER.begin(), TLevelOrder::FIXED_ORDER.end());

TEST(LevelOrder, TriesEveryLevelButStoringOnceWithLevelEightFirst) {
  TLevelOrder order;
  EXPECT_EQ(levels(order), EVERY_LEVEL);
  EXPECT_EQ(LevelSlot(0), -1);
  EXPECT_EQ(LevelSlot(10), -1);
  EXPECT_EQ(LevelSlot(-5), -1);
}

TEST(LevelOrder, LevelsThatKeptMostComeFirstAndTiesKeepTheFixedOrder) {
  TLevelOrder order;
  order.EndWindow(kept({{3, 5}, {6, 5}, {4, 9}}), true);
  // Not a probe window: only the levels that paid, and level 8.
  EXPECT_EQ(levels(order), (std::vector<int32_t>{4, 3, 6, 8}));
  order.EndWindow(kept({{6, 1}}), true);
  EXPECT_EQ(levels(order), (std::vector<int32_t>{4, 6, 3, 8}));
}

TEST(LevelOrder, LevelsThatNeverPaidComeBackInEveryProbeWindow) {
  TLevelOrder order;
  std::vector<bool> probes;
  for (int w = 0; w < 9; w++) {
    const std::vector<int32_t> tried = levels(order);
    probes.push_back(tried == EVERY_LEVEL);
    // In between, level 8 alone.
    if (!probes.back()) {
      EXPECT_EQ(tried, (std::vector<int32_t>{8})) << "window " << w;
    }
    order.EndWindow(kept({}), true);
  }
  EXPECT_EQ(probes, (std::vector<bool>{true, false, false, false, true, false, false, false, true}));
}

TEST(LevelOrder, WindowsThatRecordNothingDoNotUseUpAProbe) {
  TLevelOrder order;
  order.EndWindow(kept({}), false);
  order.EndWindow(kept({}), false);
  EXPECT_EQ(levels(order), EVERY_LEVEL);
  order.EndWindow(kept({}), true);
  EXPECT_EQ(levels(order), (std::vector<int32_t>{8}));
}

TEST(LevelOrder, ProbeWindowsPutThePaidLevelsFirst) {
  TLevelOrder order;
  order.EndWindow(kept({{-2, 3}}), true);
  for (int w = 0; w < 3; w++) order.EndWindow(kept({}), true);
  const std::vector<int32_t> probe = levels(order);
  ASSERT_EQ(probe.size(), EVERY_LEVEL.size());
  EXPECT_EQ(probe[0], -2);
  EXPECT_EQ(probe[1], 8);
}

TEST(Levels, EstimatesWeighLevelsByTheirPublishedSpeed) {
  EXPECT_DOUBLE_EQ(Level8Equivalents(8, 1000), 1000.0);
  // Normal (level 4) compresses 22.4 MB/s, about nine times level 8.
  EXPECT_NEAR(Level8Equivalents(4, 22400), 2540.0, 1e-9);
  EXPECT_GT(Level8Equivalents(9, 1000), 1000.0);
  EXPECT_LT(Level8Equivalents(-4, 1000), Level8Equivalents(-1, 1000));
  EXPECT_EQ(Level8Equivalents(0, 1000), 0.0);
  EXPECT_EQ(Level8Equivalents(10, 1000), 0.0);
}

}  // namespace
