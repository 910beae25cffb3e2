// window_crcs_test.cpp - the CRC-32 of a run of window bytes from the CRC-32s of the window's pieces
// equals the CRC-32 of the bytes, for runs that start and end inside pieces, cover whole ones, reach
// the short last piece or go on into the look-ahead behind the window.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "buffers/crc32.h"
#include "encoder/window_crcs.h"

namespace {

TEST(WindowCrcs, ARunOfTheWindowHasTheCrcOfItsBytes) {
  constexpr int64_t PIECE = TWindowCrcs::PIECE;
  const int64_t length = 3 * PIECE + 4000;  // three whole pieces and a short one
  std::mt19937 rng(99);
  std::vector<uint8_t> memory(static_cast<size_t>(length + PIECE));  // the window and its look-ahead
  for (auto& b : memory) b = static_cast<uint8_t>(rng());
  TWindowCrcs crcs;
  crcs.Reset(length);
  for (int64_t at = 0; at < length; at += PIECE)
    crcs.Set(at / PIECE, CRC32(0, memory.data() + at, static_cast<size_t>(std::min(PIECE, length - at))));
  const struct {
    int64_t from, length;
  } runs[] = {{0, 0},
              {0, length},
              {0, PIECE},
              {1, PIECE - 1},
              {PIECE - 1, 2},
              {PIECE, 2 * PIECE},
              {5, length - 10},
              {3 * PIECE, 4000},
              {100, length + 900},
              {length - 1, 1000},
              {length + 10, 500},
              {2 * PIECE + 7, PIECE + 3993}};
  for (const auto& run : runs)
    EXPECT_EQ(crcs.Of(memory.data(), run.from, run.length),
              CRC32(0, memory.data() + run.from, static_cast<size_t>(run.length)))
        << run.from << "+" << run.length;
}

}  // namespace
