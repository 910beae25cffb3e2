// level_order_test.cpp - the (codec, level) pairs verification tries: level 8 of each codec of the
// stream's class first while nothing is known, then the known pairs in the order that costs least, and
// a search of the others cheapest first; the option values that name the pairs.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "codec/levels.h"
#include "encoder/level_order.h"

namespace {

using TKept = std::array<int64_t, TRY_SLOTS>;

std::vector<int32_t> levels(const TLevelOrder& AOrder, int32_t AClass = 1) {
  const TLevelList list = AOrder.Levels(AClass);
  return {list.Span().begin(), list.Span().end()};
}

// The decoded bytes each level kept in a window.
TKept kept(std::initializer_list<std::pair<int32_t, int64_t>> ACounts) {
  TKept k{};
  for (auto [level, count] : ACounts) k[static_cast<size_t>(LevelSlot(level))] = count;
  return k;
}

TEST(LevelOrder, LevelEightAloneWhileNothingIsKnown) {
  TLevelOrder order;
  EXPECT_EQ(levels(order), std::vector<int32_t>{8});
  EXPECT_EQ(order.Levels().Free, LevelBit(8));
  order.EndWindow(kept({}));
  EXPECT_EQ(levels(order), std::vector<int32_t>{8});
  EXPECT_EQ(LevelSlot(0), -1);
  EXPECT_EQ(LevelSlot(10), -1);
  EXPECT_EQ(LevelSlot(-5), -1);
}

// Share against cost: level 4 keeps most and is cheap; level 3 keeps as many as 6 and costs far
// less; level 8, which kept nothing, comes last; the cheapest known level is the free one.
TEST(LevelOrder, KnownLevelsComeInTheOrderThatCostsLeast) {
  TLevelOrder order;
  order.EndWindow(kept({{3, 5}, {6, 5}, {4, 9}}));
  EXPECT_EQ(levels(order), (std::vector<int32_t>{4, 3, 6, 8}));
  EXPECT_EQ(order.Levels().Free, LevelBit(3));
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
  const TLevelList after = order.After(1, 6);
  EXPECT_EQ((std::vector<int32_t>{after.Span().begin(), after.Span().end()}),
            (std::vector<int32_t>{6, 4, 8}));
  EXPECT_EQ(after.Free, LevelBit(4));
  // A known level keeps its place.
  const TLevelList known = order.After(1, 8);
  EXPECT_EQ((std::vector<int32_t>{known.Span().begin(), known.Span().end()}), (std::vector<int32_t>{4, 8}));
}

// A search tries the levels outside the known ones, cheapest first, none of them free.
TEST(LevelOrder, ASearchGoesCheapestFirst) {
  const TLevelList search = TLevelOrder::Search(LevelBit(8) | LevelBit(4));
  EXPECT_EQ((std::vector<int32_t>{search.Span().begin(), search.Span().end()}),
            (std::vector<int32_t>{-4, -3, -2, -1, 1, 2, 3, 5, 6, 7, 9}));
  EXPECT_EQ(search.Free, TLevelMask{0});
}

// Option values: codec 8 as k = 0, codec 9 as 1, 11 as 2, 13 as 3.
constexpr int32_t opt(int32_t AK, int32_t ALevel) { return AK == 0 ? ALevel : 16 * AK + (ALevel & 15); }

// Each class tries its own codecs' pairs, and learns them apart from the other classes'.
TEST(LevelOrder, EachClassTriesItsCodecsAndLearnsThemApart) {
  TLevelOrder order;
  EXPECT_EQ(levels(order, 0), std::vector<int32_t>{8});
  EXPECT_EQ(levels(order, 2), (std::vector<int32_t>{opt(1, 8), opt(2, 8)}));
  EXPECT_EQ(levels(order, 3), std::vector<int32_t>{opt(3, 8)});
  // Codec 11 at level 4 keeps streams: class 2 tries it first, the other classes do not see it.
  order.EndWindow(kept({{opt(2, 4), 9}, {opt(3, -2), 3}}));
  EXPECT_EQ(levels(order, 2), (std::vector<int32_t>{opt(2, 4), opt(1, 8), opt(2, 8)}));
  EXPECT_EQ(levels(order, 3), (std::vector<int32_t>{opt(3, -2), opt(3, 8)}));
  EXPECT_EQ(levels(order, 1), std::vector<int32_t>{8});
  const TLevelList after = order.After(3, opt(3, 5));
  EXPECT_EQ((std::vector<int32_t>{after.Span().begin(), after.Span().end()}),
            (std::vector<int32_t>{opt(3, 5), opt(3, -2), opt(3, 8)}));
  // A search of class 2 covers both codecs, cheapest first, codec 9 before 11 at each level.
  const TLevelList search = TLevelOrder::Search(LevelBit(opt(1, 8)) | LevelBit(opt(2, 8)), 2);
  ASSERT_EQ(search.Count, 2 * (STREAM_LEVELS - 1));
  EXPECT_EQ(search.Levels[0], opt(1, -4));
  EXPECT_EQ(search.Levels[1], opt(2, -4));
  EXPECT_EQ(search.Levels[search.Count - 1], opt(2, 9));
  EXPECT_EQ(TLevelOrder::Search(LevelBit(opt(3, 8)), 3).Count, STREAM_LEVELS - 1);
}

// Codec 8's levels keep the values every container so far holds; the others lie outside -4..9 and
// both ways give back codec and level; values outside the table name nothing.
TEST(Levels, OptionValuesNameCodecAndLevelBothWays) {
  for (int32_t k = 0; k < CODEC_COUNT; k++) {
    for (int32_t level = MIN_LEVEL; level <= MAX_LEVEL; level++) {
      const int32_t value = OptionValue(k, level);
      SCOPED_TRACE(std::to_string(k) + " " + std::to_string(level));
      EXPECT_EQ(value, opt(k, level));
      EXPECT_TRUE(k == 0 || value < MIN_LEVEL || value > MAX_LEVEL);
      EXPECT_TRUE(IsKnownOption(value));
      EXPECT_EQ(OptionOfByte(static_cast<uint8_t>(value)), value);
      EXPECT_EQ(CodecIndexOf(value), k);
      EXPECT_EQ(CodecIdOf(value), CODEC_IDS[k]);
      EXPECT_EQ(LevelOf(value), level);
      EXPECT_EQ(LevelSlot(value) / static_cast<int32_t>(STREAM_LEVELS), level == 0 ? 0 : k);
    }
  }
  EXPECT_EQ(OptionOfByte(0xFC), -4);
  for (int byte : {10, 15, 26, 27, 42, 59, 64, 100, 127, 128, 200, 251})
    EXPECT_FALSE(IsKnownOption(OptionOfByte(static_cast<uint8_t>(byte)))) << byte;
  EXPECT_EQ(CodecsOfClass(0).First, 0);
  EXPECT_EQ(CodecsOfClass(2).Count, 2);
  EXPECT_EQ(CodecsOfClass(3).First, 3);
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
