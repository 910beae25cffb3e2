// encode_levels_test.cpp - streams made at any of the codec's levels are kept with the level that
// reproduces them, the same on any number of processors; the levels are tried in the learnt order.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "codec/levels.h"
#include "container/container_format.h"
#include "encoder/encode.h"
#include "encoder/level_order.h"
#include "support/codec_fixture.h"
#include "support/codec_test_fixture.h"
#include "support/container_oracle.h"
#include "support/harness.h"
#include "support/test_data.h"

namespace {

constexpr auto& text = lzlift_test::text_without_block_starts;

class Seen : public TEncodeObserver {
 public:
  void OnCandidate(const TCandidateReport& r) override { at[r.Offset] = r; }
  void OnStats(const TEncodeStats& AStats) override { stats = AStats; }
  std::map<int64_t, TCandidateReport> at;
  TEncodeStats stats;
};

int64_t compressions_at(const TEncodeStats& AStats, int32_t ALevel) {
  return AStats.LevelCompressions[static_cast<size_t>(ALevel - MIN_LEVEL)];
}

// The option bytes of the first stream group of a container without check records.
std::vector<int8_t> first_group_options(const std::string& AContainer) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(AContainer.data());
  const auto count = LoadLE<int32_t>(bytes);
  std::vector<int8_t> options;
  for (int32_t i = 0; i < count; i++) options.push_back(static_cast<int8_t>(bytes[4 + 5 * i]));
  return options;
}

class EncodeLevels : public StandinFixture {};

// One stream at every level that makes streams, in one window: each is kept with its own level (the
// first window tries every level), the option bytes run from -4 to 9, the container is the same on
// 1, 2, 3 and 8 processors and decodes to the input.
TEST_F(EncodeLevels, EveryLevelIsKeptWithItsLevelOnAnyNumberOfProcessors) {
  std::string input;
  std::vector<std::pair<int64_t, int32_t>> placed;
  for (int32_t level = MIN_LEVEL; level <= MAX_LEVEL; level++) {
    if (level == 0) continue;
    input += std::string(50 + 10 * static_cast<size_t>(level + 4), 'x');
    placed.emplace_back(static_cast<int64_t>(input.size()), level);
    input += make_stream(lzlift_test::text(30000 + 1000 * static_cast<size_t>(level + 4), 10 + level), 8, level);
  }
  input += std::string(77, 'y');
  Seen seen;
  const std::string one = encode_bytes(input, 1, &seen);
  for (const auto& [offset, level] : placed) {
    ASSERT_EQ(seen.at.count(offset), 1u) << "level " << level;
    EXPECT_EQ(static_cast<int>(seen.at[offset].Outcome), static_cast<int>(TCandidateOutcome::Kept)) << "level " << level;
    EXPECT_EQ(seen.at[offset].Level, level);
  }
  std::vector<int8_t> expected;
  for (const auto& placement : placed) expected.push_back(static_cast<int8_t>(placement.second));
  EXPECT_EQ(first_group_options(without_check_records(one)), expected);
  for (int32_t processors : {2, 3, 8}) EXPECT_EQ(encode_bytes(input, processors), one) << processors << " processors";
  const DecodeOutcome decoded = decode_bytes(one, 3);
  ASSERT_TRUE(decoded.succeeded) << decoded.error;
  EXPECT_TRUE(decoded.out == input);
}

// On text this repetitive the hyperfast levels make the same stream; the one the search tries first
// (the cheapest that makes it, -3) is recorded.
TEST_F(EncodeLevels, AStreamThatTwoLevelsReproduceRecordsTheFirstInTheOrder) {
  const std::string decoded = text(33000, 7);
  const std::string stream = make_stream(decoded, 8, -3);
  ASSERT_EQ(stream, make_stream(decoded, 8, -1)) << "the test needs a stream that both levels make";
  const std::string input = std::string(40, 'x') + stream + std::string(40, 'y');
  Seen seen;
  const std::string container = without_check_records(encode_bytes(input, 2, &seen));
  ASSERT_EQ(seen.at.count(40), 1u);
  EXPECT_EQ(static_cast<int>(seen.at[40].Outcome), static_cast<int>(TCandidateOutcome::Kept));
  EXPECT_EQ(seen.at[40].Level, -3);
  EXPECT_EQ(first_group_options(container), std::vector<int8_t>{-3});
  EXPECT_TRUE(decode_bytes(encode_bytes(input, 2), 1).out == input);
}

// A level that kept streams in one window is tried first in the next; a level new in a later window
// is learnt there: the first stream that the known levels do not reproduce searches the others.
TEST_F(EncodeLevels, ALevelNewInALaterWindowIsLearntThere) {
  const std::string a = make_stream(text(40000, 1), 8, 4);
  const std::string b = make_stream(text(40000, 2), 8, 4);
  const std::string c = make_stream(text(40000, 3), 8, 6);
  const std::string d = make_stream(text(40000, 4), 8, 6);
  std::string input = std::string(1000, 'x') + a;
  input += std::string(static_cast<size_t>(CHUNKSIZE) + 500 - input.size(), 'x');
  const int64_t atB = static_cast<int64_t>(input.size());
  input += b + std::string(700, 'z');
  const int64_t atC = static_cast<int64_t>(input.size());
  input += c + std::string(300, 'z');
  const int64_t atD = static_cast<int64_t>(input.size());
  input += d + std::string(300, 'z');
  Seen seen;
  const std::string container = encode_bytes(input, 3, &seen);
  EXPECT_EQ(seen.at[1000].Level, 4);
  EXPECT_EQ(seen.at[atB].Level, 4);
  EXPECT_EQ(seen.at[atC].Level, 6);
  EXPECT_EQ(seen.at[atD].Level, 6);
  // Window 1: 8, then the search -4 .. 4 for a. Window 2: 4 for b; 4 and 8, then the search -4 .. 3,
  // 5 and 6 for c; d tries 4 and 8 first, then 6, which c taught.
  EXPECT_EQ(compressions_at(seen.stats, 8), 3);
  EXPECT_EQ(compressions_at(seen.stats, 4), 4);
  EXPECT_EQ(compressions_at(seen.stats, 6), 2);
  EXPECT_EQ(compressions_at(seen.stats, 9), 0);
  EXPECT_EQ(seen.stats.Compressions, 9 + 1 + 11 + 3);
  EXPECT_EQ(seen.at[atD].LevelsTried, LevelBit(4) | LevelBit(8) | LevelBit(6));
  // 0: every processor of the machine.
  for (int32_t processors : {1, 2, 8, 0}) EXPECT_EQ(encode_bytes(input, processors), container) << processors;
  EXPECT_TRUE(decode_bytes(container, 2).out == input);
}

// The window's first row is verified alone, and the others are tried at the level it taught first:
// one search for the window, not one per stream.
TEST_F(EncodeLevels, TheFirstWindowLearnsFromItsPilot) {
  std::string input;
  for (uint32_t i = 0; i < 6; i++) input += std::string(100 + i, 'x') + make_stream(text(30000, 20 + i), 8, 6);
  for (int32_t processors : {1, 4}) {
    Seen seen;
    encode_bytes(input, processors, &seen);
    // The pilot: 8, then the search -4, -3, -2, -1, 1, 2, 3, 4, 5 and 6. The five others: 6 alone.
    EXPECT_EQ(compressions_at(seen.stats, 8), 1) << processors << " processors";
    EXPECT_EQ(compressions_at(seen.stats, 5), 1);
    EXPECT_EQ(compressions_at(seen.stats, 7), 0);
    EXPECT_EQ(compressions_at(seen.stats, 6), 6);
    EXPECT_EQ(seen.stats.Compressions, 16);
    for (const auto& [offset, report] : seen.at) EXPECT_EQ(report.Level, 6) << "stream at " << offset;
  }
}

// Streams that no level reproduces cost one search per window, the first stream's; the others try
// the known levels alone.
TEST_F(EncodeLevels, StreamsThatNoLevelReproducesCostOneSearchPerWindow) {
  std::string input;
  for (uint32_t i = 0; i < 5; i++) input += std::string(100, 'x') + make_foreign_stream(text(30000, 40 + i));
  Seen seen;
  const std::string container = encode_bytes(input, 4, &seen);
  for (const auto& [offset, report] : seen.at)
    EXPECT_EQ(static_cast<int>(report.Outcome), static_cast<int>(TCandidateOutcome::Unverified)) << offset;
  // The pilot: 8 and the twelve other levels; the four others: 8.
  EXPECT_EQ(seen.stats.Compressions, 13 + 4);
  EXPECT_EQ(encode_bytes(input, 1), container);
}

}  // namespace
