// standin_levels_test.cpp - the stand-in's level table, -4 to 9: levels outside it are refused, the
// levels give different streams where the table says they must, a store at level 0 never becomes a
// candidate, streams made with other option values are reproduced by no level, and the stream of one
// of the vendor's codecs by no other codec at any level.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

#include "codec/oodle_dll.h"
#include "codec/scanner.h"
#include "codec/size_discovery.h"
#include "standin/standin_codec.h"
#include "support/codec_fixture.h"
#include "support/test_data.h"

namespace {

using lzlift_test::DataKind;
using lzlift_test::make_data;
using Bytes = std::vector<uint8_t>;

constexpr int LEVEL_COUNT = standin::MAX_LEVEL - standin::MIN_LEVEL + 1;

Bytes compress_at(const Bytes& src, int level, const standin::CompressOptions& o = standin::FIXED_OPTIONS,
                  int codec = standin::CODEC_TYPE6) {
  Bytes out(2 * src.size());
  const int32_t n = standin::compress(codec, src.data(), int32_t(src.size()), out.data(), level, &o);
  out.resize(n > 0 ? size_t(n) : 0);
  return out;
}

// Every level's stream of src, index level - MIN_LEVEL.
std::vector<Bytes> every_level(const Bytes& src) {
  std::vector<Bytes> streams;
  for (int level = standin::MIN_LEVEL; level <= standin::MAX_LEVEL; ++level) {
    streams.push_back(compress_at(src, level));
    EXPECT_FALSE(streams.back().empty()) << "level " << level;
  }
  return streams;
}

TEST(StandinLevels, TheRangeIsMinusFourToNine) {
  EXPECT_EQ(standin::MIN_LEVEL, -4);
  EXPECT_EQ(standin::MAX_LEVEL, 9);
  const Bytes src = make_data(DataKind::text, 5000, 1);
  for (int level : {standin::MIN_LEVEL - 1, standin::MAX_LEVEL + 1, -100, 100, INT_MIN, INT_MAX}) {
    Bytes out(2 * src.size() + 16, 0xA5);
    EXPECT_EQ(standin::compress(standin::CODEC_TYPE6, src.data(), int32_t(src.size()), out.data(), level,
                                &standin::FIXED_OPTIONS),
              0)
        << "level " << level;
    EXPECT_EQ(out, Bytes(out.size(), 0xA5)) << "level " << level << " wrote into the output";
  }
}

// On data with matches to find, every level gives its own stream; on bytes where no search
// decision matters (one byte repeated, or nothing to match) the hyperfast levels give one stream,
// which is how a stream comes to be reproduced by more than one level.
TEST(StandinLevels, LevelsDifferWhereTheirSearchDoes) {
  for (size_t n : {size_t(3000), size_t(200000), size_t(700001)}) {
    SCOPED_TRACE("text n=" + std::to_string(n));
    const std::vector<Bytes> s = every_level(make_data(DataKind::text, n, n));
    for (int a = 0; a < LEVEL_COUNT; ++a)
      for (int b = a + 1; b < LEVEL_COUNT; ++b)
        EXPECT_NE(s[a], s[b]) << "levels " << a + standin::MIN_LEVEL << " and " << b + standin::MIN_LEVEL;
  }
  for (DataKind kind : {DataKind::zeros, DataKind::random}) {
    SCOPED_TRACE(lzlift_test::data_kind_name(kind));
    const std::vector<Bytes> s = every_level(make_data(kind, 600000, 3));
    const Bytes& hyperfast = s[0];
    for (int level = -3; level <= -1; ++level) EXPECT_EQ(s[level - standin::MIN_LEVEL], hyperfast) << level;
    for (int level = 0; level <= standin::MAX_LEVEL; ++level)
      EXPECT_NE(s[level - standin::MIN_LEVEL], hyperfast) << level;
  }
}

// A level-0 stream is its input stored, longer than the input: the program's scanner may report
// it, but its decoded bytes are never more than its length, so encode never records it.
TEST(StandinLevels, LevelZeroMakesNoCandidate) {
  bind_standin();
  for (int codec : standin::CODEC_IDS)
    for (DataKind kind : lzlift_test::ALL_DATA_KINDS)
      for (size_t n : {size_t(200), size_t(262144), size_t(262145), size_t(800000)}) {
        SCOPED_TRACE("codec " + std::to_string(codec) + " " + lzlift_test::data_kind_name(kind) +
                     " n=" + std::to_string(n));
        const Bytes src = make_data(kind, n, n + size_t(codec));
        Bytes data = compress_at(src, 0, standin::FIXED_OPTIONS, codec);
        ASSERT_FALSE(data.empty());
        EXPECT_GT(data.size(), src.size());
        data.resize(data.size() + 262146 + 8, 0);  // the look-ahead a window gives
        int32_t csize = 0, dsize = 0, pclass = 0;
        GetOodleSI(data.data(), int32_t(data.size()), csize, dsize, pclass, true);
        if (csize == 0 || (pclass != 0 && pclass != 1)) continue;
        Bytes decoded(2 * size_t(dsize) + OodleDLL::BUFFER_SLACK);
        const int32_t u = GetOodleUS(data.data(), csize, decoded.data(), dsize);
        EXPECT_LE(u, csize) << "a level-0 stream decodes to more bytes than it takes";
      }
  unbind_codec();
}

// Option values other than the fixed ones give streams that no level reproduces with the fixed
// options, even on bytes where the options change no search decision.
TEST(StandinLevels, OtherOptionValuesAreReproducedByNoLevel) {
  standin::CompressOptions min_match = standin::FIXED_OPTIONS, window = standin::FIXED_OPTIONS,
                           reset = standin::FIXED_OPTIONS;
  min_match.MinMatchLen = 6;
  window.DictionarySize = 65536;
  reset.SeekChunkReset = 1;
  for (DataKind kind : {DataKind::text, DataKind::zeros, DataKind::random}) {
    const Bytes src = make_data(kind, 300000, 7);
    const std::vector<Bytes> fixed = every_level(src);
    for (const standin::CompressOptions* o : {&min_match, &window, &reset})
      for (int level : {-4, -1, 1, 4, 8, 9}) {
        SCOPED_TRACE(lzlift_test::data_kind_name(kind) + " level " + std::to_string(level));
        const Bytes other = compress_at(src, level, *o);
        ASSERT_FALSE(other.empty());
        Bytes back(src.size());
        EXPECT_EQ(standin::decompress(other.data(), int32_t(other.size()), back.data(), int32_t(back.size())),
                  int32_t(src.size()));
        EXPECT_EQ(back, src);
        for (int k = 0; k < LEVEL_COUNT; ++k)
          EXPECT_NE(other, fixed[k]) << "level " << k + standin::MIN_LEVEL;
      }
  }
}

// The four codecs share the token coding and the levels, yet no stream of one is the stream of another
// at any level, also on bytes where the levels agree (zeros) and those that do not compress; each
// decodes back to its input.
TEST(StandinLevels, NoCodecGivesTheStreamOfAnother) {
  for (DataKind kind : {DataKind::text, DataKind::zeros, DataKind::random}) {
    const Bytes src = make_data(kind, 70000, 3);
    std::map<Bytes, int> maker;  // stream -> the codec that made it
    for (int codec : standin::VENDOR_CODEC_IDS) {
      for (int level = standin::MIN_LEVEL; level <= standin::MAX_LEVEL; ++level) {
        SCOPED_TRACE(lzlift_test::data_kind_name(kind) + " codec " + std::to_string(codec) + " level " +
                     std::to_string(level));
        const Bytes s = compress_at(src, level, standin::FIXED_OPTIONS, codec);
        ASSERT_FALSE(s.empty());
        EXPECT_EQ(s[1] & 0x7F, standin::type_byte_of_codec(codec, false));
        Bytes back(src.size());
        EXPECT_EQ(standin::decompress(s.data(), int32_t(s.size()), back.data(), int32_t(back.size())),
                  int32_t(src.size()));
        EXPECT_EQ(back, src);
        const auto [at, fresh] = maker.emplace(s, codec);
        EXPECT_TRUE(fresh || at->second == codec) << "also made by codec " << at->second;
      }
    }
  }
}

}  // namespace
