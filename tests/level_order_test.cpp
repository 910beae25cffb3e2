// level_order_test.cpp - the levels verification tries: level 8 first while nothing is known, then the
// known levels in the order that costs least, and a search of the others cheapest first.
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

TEST(LevelOrder, LevelEightAloneWhileNothingIsKnown) {
  TLevelOrder order;
  EXPECT_EQ(levels(order), std::vector<int32_t>{8});
  EXPECT_EQ(order.Levels().Free, 1u);
  order.EndWindow(kept({}));
  EXPECT_EQ(levels(order), std::vector<int32_t>{8});
  EXPECT_EQ(LevelSlot(0), -1);
  EXPECT_EQ(LevelSlot(10), -1);
  EXPECT_EQ(LevelSlot(-5), -1);
}

// Share against cost: level 4 keeps most and is cheap; level 3 keeps as many as 6 and costs far
// less; level 8, which kept nothing, comes last; every known level is free.
TEST(LevelOrder, KnownLevelsComeInTheOrderThatCostsLeast) {
  TLevelOrder order;
  order.EndWindow(kept({{3, 5}, {6, 5}, {4, 9}}));
  EXPECT_EQ(levels(order), (std::vector<int32_t>{4, 3, 6, 8}));
  EXPECT_EQ(order.Levels().Free, 4u);
  // A cheap level with a small share goes before a dear one with a large share.
  TLevelOrder cheap;
  cheap.EndWindow(kept({{9, 100}, {-4, 1}}));
  EXPECT_EQ(levels(cheap), (std::vector<int32_t>{-4, 9, 8}));
}

// A window counts half as much as the one after it, so the order follows what the input holds now.
TEST(LevelOrder, RecentWindowsWeighMore) {
  TLevelOrder order;
  order.EndWindow(kept({{9, 10}}));
  order.EndWindow(kept({{8, 10}}));
  EXPECT_EQ(levels(order), (std::vector<int32_t>{8, 9}));
  order.EndWindow(kept({{9, 10}}));
  EXPECT_EQ(levels(order), (std::vector<int32_t>{9, 8}));
}

TEST(LevelOrder, ALevelNewToTheRunTaughtInTheWindowComesFirst) {
  TLevelOrder order;
  order.EndWindow(kept({{4, 9}}));
  EXPECT_EQ(levels(order), (std::vector<int32_t>{4, 8}));
  const TLevelList after = order.After(6);
  EXPECT_EQ((std::vector<int32_t>{after.Span().begin(), after.Span().end()}), (std::vector<int32_t>{6, 4, 8}));
  EXPECT_EQ(after.Free, 3u);
  // A known level keeps its place.
  const TLevelList known = order.After(8);
  EXPECT_EQ((std::vector<int32_t>{known.Span().begin(), known.Span().end()}), (std::vector<int32_t>{4, 8}));
}

// A search tries the levels outside the known ones, cheapest first, none of them free.
TEST(LevelOrder, ASearchGoesCheapestFirst) {
  const TLevelList search = TLevelOrder::Search(LevelBit(8) | LevelBit(4));
  EXPECT_EQ((std::vector<int32_t>{search.Span().begin(), search.Span().end()}),
            (std::vector<int32_t>{-4, -3, -2, -1, 1, 2, 3, 5, 6, 7, 9}));
  EXPECT_EQ(search.Free, 0u);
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
