// standin_codec_test.cpp - the stand-in compressor: round trips over every codec id, level and
// kind of data, the 2 x input bound, determinism across threads, and what level and options change.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "standin/standin_codec.h"
#include "support/test_data.h"

namespace {

using lzlift_test::DataKind;
using lzlift_test::make_data;

constexpr uint8_t GUARD = 0xA5;

// Compresses into a buffer of exactly 2 * size bytes plus guard bytes, checks the guard.
std::vector<uint8_t> compress_checked(const std::vector<uint8_t>& src, int codec, int level,
                                      const standin::CompressOptions* o = &standin::FIXED_OPTIONS) {
  // The 64 guard bytes start right at 2 * size, so an overrun of even one byte lands on a known
  // value instead of outside the vector. For 9 input bytes the buffer holds 82 bytes and the guard
  // begins at index 18.
  std::vector<uint8_t> out(2 * src.size() + 64, GUARD);
  const int32_t n = standin::compress(codec, src.data(), int32_t(src.size()), out.data(), level, o);
  for (size_t i = 2 * src.size(); i < out.size(); ++i)
    EXPECT_EQ(out[i], GUARD) << "write past 2 x input at " << i;
  EXPECT_LE(n, int32_t(2 * src.size()));
  // A result of zero or less becomes an empty vector, so callers can test for refusal with
  // empty().
  out.resize(n > 0 ? size_t(n) : 0);
  return out;
}

void expect_round_trip(const std::vector<uint8_t>& src, const std::vector<uint8_t>& s) {
  // ASSERT here leaves only this helper, not the test that called it, so the caller's loops go on
  // with the next case.
  ASSERT_FALSE(s.empty());
  std::vector<uint8_t> back(src.size());
  ASSERT_EQ(standin::decompress(s.data(), int32_t(s.size()), back.data(), int32_t(back.size())),
            int32_t(src.size()));
  EXPECT_TRUE(back == src);
}

TEST(StandinCodec, RoundTripsEveryCodecLevelAndKind) {
  // 9 is the shortest input accepted without checks. The larger sizes sit on and one past 131072
  // and 262144, where the data spills into another part or block.
  const size_t sizes[] = {9, 15, 64, 1000, 131072, 131073, 262144, 262145, 700001};
  for (int codec : standin::CODEC_IDS)
    for (int level = standin::MIN_LEVEL; level <= standin::MAX_LEVEL; ++level)
      for (DataKind kind : lzlift_test::ALL_DATA_KINDS)
        for (size_t n : sizes) {
          // The seed follows from size and level, so a failing case can be rebuilt from its trace:
          // n = 1000 at level 8 gives 31008.
          const uint64_t seed = n * 31 + uint64_t(level);
          SCOPED_TRACE("codec " + std::to_string(codec) + " level " + std::to_string(level) + " " +
                       lzlift_test::data_kind_name(kind) + " n=" + std::to_string(n) + " seed " +
                       std::to_string(seed));
          const std::vector<uint8_t> src = make_data(kind, n, seed);
          expect_round_trip(src, compress_checked(src, codec, level));
        }
}

TEST(StandinCodec, RoundTripsSeveralMebibytes) {
  for (DataKind kind : lzlift_test::ALL_DATA_KINDS) {
    SCOPED_TRACE(lzlift_test::data_kind_name(kind));
    // This is 36 blocks of 262144 bytes plus a last one of only 3 bytes.
    const std::vector<uint8_t> src = make_data(kind, 9 * 1024 * 1024 + 3, 11);
    expect_round_trip(src, compress_checked(src, standin::CODEC_TYPE6, 8));
  }
}

// What a stream's blocks stand for, read from their headers (the vendor-cost mode charges a failed
// decode that much): every block but the last a whole block, so within one block of the length; a
// stream cut short loses its last block; bytes that are no stream stand for nothing.
TEST(StandinCodec, TheDecodedExtentIsWhatTheBlocksStandFor) {
  constexpr size_t BLOCK = 262144;
  for (int codec : standin::VENDOR_CODEC_IDS)
    for (int level : {-4, 4, 9})
      for (size_t n : {size_t{1000}, BLOCK, BLOCK + 1, size_t{700001}, 3 * BLOCK + 5}) {
        SCOPED_TRACE("codec " + std::to_string(codec) + " level " + std::to_string(level) +
                     " n=" + std::to_string(n));
        const std::vector<uint8_t> src = make_data(DataKind::text, n, n + uint64_t(level + 10));
        const std::vector<uint8_t> s = compress_checked(src, codec, level);
        ASSERT_FALSE(s.empty());
        const size_t extent = standin::decoded_extent(s.data(), int32_t(s.size()));
        EXPECT_LE(extent, n);
        EXPECT_GT(extent + BLOCK, n);
        const size_t blocks = (n + BLOCK - 1) / BLOCK;
        EXPECT_LE(standin::decoded_extent(s.data(), int32_t(s.size()) - 1), (blocks - 1) * BLOCK);
      }
  const std::vector<uint8_t> noise = make_data(DataKind::random, 5000, 3);
  EXPECT_EQ(standin::decoded_extent(noise.data(), int32_t(noise.size())), 0u);
  EXPECT_EQ(standin::decoded_extent(nullptr, 10), 0u);
}

TEST(StandinCodec, RefusesInputsTooShortForTheFramingAndBadArguments) {
  const std::vector<uint8_t> src = make_data(DataKind::text, 64, 1);
  std::vector<uint8_t> out(200, GUARD);
  for (int32_t n = 1; n <= 8; ++n) {
    EXPECT_EQ(standin::compress(standin::CODEC_TYPE6, src.data(), n, out.data(), 8, nullptr), 0) << n;
    for (size_t i = size_t(2 * n); i < out.size(); ++i) ASSERT_EQ(out[i], GUARD) << "n=" << n;
  }
  standin::CompressOptions checked = standin::FIXED_OPTIONS;
  checked.SendQuantumCRCs = 1;
  EXPECT_EQ(standin::compress(standin::CODEC_TYPE6, src.data(), 11, out.data(), 8, &checked), 0);
  EXPECT_GT(standin::compress(standin::CODEC_TYPE6, src.data(), 12, out.data(), 8, &checked), 0);
  EXPECT_EQ(standin::compress(standin::CODEC_TYPE6, src.data(), 0, out.data(), 8, nullptr), 0);
  EXPECT_EQ(standin::compress(7, src.data(), 64, out.data(), 8, nullptr), 0);
  EXPECT_EQ(
      standin::compress(standin::CODEC_TYPE6, src.data(), 64, out.data(), standin::MAX_LEVEL + 1, nullptr),
      0);
  EXPECT_EQ(
      standin::compress(standin::CODEC_TYPE6, src.data(), 64, out.data(), standin::MIN_LEVEL - 1, nullptr),
      0);
}

TEST(StandinCodec, SameInputGivesSameBytesOnEveryThread) {
  const std::vector<uint8_t> src = make_data(DataKind::mixed, 3 * 262144 + 999, 21);
  const std::vector<uint8_t> expected = compress_checked(src, standin::CODEC_TYPE6, 8);
  constexpr int THREADS = 8;
  constexpr int ROUNDS = 3;
  // Every round of every thread counts: one that differs fails the test even when a later one agrees.
  std::vector<int> differing(THREADS, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < ROUNDS; ++r) {
        std::vector<uint8_t> out(2 * src.size());
        const int32_t n = standin::compress(standin::CODEC_TYPE6, src.data(), int32_t(src.size()), out.data(),
                                            8, &standin::FIXED_OPTIONS);
        out.resize(n > 0 ? size_t(n) : 0);
        if (out != expected) differing[size_t(t)]++;
      }
    });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < THREADS; ++t)
    EXPECT_EQ(differing[size_t(t)], 0) << "thread " << t << ", rounds of " << ROUNDS << " that differ";
}

TEST(StandinCodec, LevelAndOptionsChangeTheStream) {
  // One input is tiny and the other passes 131072 bytes, so both a short stream and one with a
  // second part must react to the level.
  for (size_t n : {size_t(40), size_t(200000)}) {
    const std::vector<uint8_t> src = make_data(DataKind::text, n, 4);
    const std::vector<uint8_t> at8 = compress_checked(src, standin::CODEC_TYPE6, 8);
    for (int level = standin::MIN_LEVEL; level <= standin::MAX_LEVEL; ++level)
      if (level != 8) {
        EXPECT_NE(compress_checked(src, standin::CODEC_TYPE6, level), at8) << "level " << level;
      }
    standin::CompressOptions o = standin::FIXED_OPTIONS;
    o.SendQuantumCRCs = 1;
    EXPECT_NE(compress_checked(src, standin::CODEC_TYPE6, 8, &o), at8);
  }
  // Options that only steer the match search show on data with matches they rule out.
  const std::vector<uint8_t> src = make_data(DataKind::text, 700000, 6);
  const std::vector<uint8_t> at8 = compress_checked(src, standin::CODEC_TYPE6, 8);
  standin::CompressOptions small_window = standin::FIXED_OPTIONS;
  small_window.DictionarySize = 4096;
  standin::CompressOptions long_matches = standin::FIXED_OPTIONS;
  long_matches.MinMatchLen = 12;
  standin::CompressOptions reset = standin::FIXED_OPTIONS;
  reset.SeekChunkReset = 1;
  // Each record differs from FIXED_OPTIONS in one field, so a changed stream can be put down to
  // that field. Decoding takes no options, so these streams must decode without being told which
  // were used.
  for (const standin::CompressOptions* o : {&small_window, &long_matches, &reset}) {
    const std::vector<uint8_t> s = compress_checked(src, standin::CODEC_TYPE6, 8, o);
    EXPECT_NE(s, at8);
    expect_round_trip(src, s);
  }
}

TEST(StandinCodec, NullOptionsMeanTheFixedValuesAndTheRecordIsOnlyRead) {
  const std::vector<uint8_t> src = make_data(DataKind::text, 50000, 2);
  const standin::CompressOptions o = standin::FIXED_OPTIONS;
  const std::vector<uint8_t> with = compress_checked(src, standin::CODEC_TYPE6, 8, &o);
  // Comparing the record after the call shows whether compress wrote to it.
  EXPECT_EQ(std::memcmp(&o, &standin::FIXED_OPTIONS, sizeof o), 0);
  EXPECT_EQ(compress_checked(src, standin::CODEC_TYPE6, 8, nullptr), with);
}

}  // namespace
