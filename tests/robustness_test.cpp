// robustness_test.cpp - whatever bytes encode is given, decode gives them back; whatever bytes decode
// is given, it writes what the container stands for or fails having written only a prefix of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "buffers/stream.h"
#include "container/container_format.h"
#include "decoder/decode.h"
#include "encoder/encode.h"
#include "standin/standin_codec.h"
#include "support/codec_fixture.h"
#include "support/codec_test_fixture.h"
#include "support/container_oracle.h"
#include "support/harness.h"
#include "support/test_data.h"

namespace {

using lzlift_test::DataKind;

std::string bytes_of(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Builds inputs from pieces that stress the scanner and the pipeline.
class InputMaker {
 public:
  explicit InputMaker(uint64_t seed) : rng_(seed), seed_(seed) {}

  std::string stream(size_t decoded_size, int32_t codec = 8, int32_t level = 8) {
    DataKind kind = rng_.below(4) == 0 ? DataKind::mixed : DataKind::text;
    return make_stream(bytes_of(lzlift_test::make_data(kind, decoded_size, rng_.next())), codec, level);
  }

  std::string header_dense(size_t size) {
    static const uint8_t alphabet[] = {0x8C, 0xCC, 0x0C, 0x4C, 2,    6,    10,  12,
                                       134,  138,  140,  0x00, 0x07, 0xFF, 0x80};
    std::string s(size, '\0');
    for (auto& c : s) c = static_cast<char>(alphabet[rng_.below(sizeof alphabet)]);
    return s;
  }

  std::string piece() {
    switch (rng_.below(9)) {
      case 0: return bytes_of(lzlift_test::make_data(DataKind::random, 1 + rng_.below(5000), rng_.next()));
      case 1: return header_dense(1 + rng_.below(3000));
      case 2: return stream(1000 + rng_.below(600000));
      case 3: {  // a stream cut short
        std::string s = stream(1000 + rng_.below(300000));
        return s.substr(0, 1 + rng_.below(s.size()));
      }
      case 4: {  // two streams spliced
        std::string a = stream(1000 + rng_.below(300000)), b = stream(1000 + rng_.below(300000));
        return a.substr(0, rng_.below(a.size())) + b.substr(rng_.below(b.size()));
      }
      case 5: {  // a stream with flipped bits
        std::string s = stream(1000 + rng_.below(300000));
        for (uint64_t k = 1 + rng_.below(4); k > 0; k--)
          s[rng_.below(s.size())] ^= static_cast<char>(1u << rng_.below(8));
        return s;
      }
      case 6: {  // a run of tiny streams, back to back
        std::string s;
        for (uint64_t k = 2 + rng_.below(30); k > 0; k--) s += stream(100 + rng_.below(2000));
        return s;
      }
      case 7:
        return stream(1000 + rng_.below(100000), 8, static_cast<int32_t>(rng_.below(10)));  // other levels
      default: {
        const int32_t codecs[] = {9, 11, 13, 31};
        return stream(1000 + rng_.below(200000), codecs[rng_.below(4)]);
      }
    }
  }

  std::string input() {
    std::string s;
    for (uint64_t k = rng_.below(12); k > 0; k--) s += piece();
    return s;
  }

  uint64_t seed() const { return seed_; }
  standin::SampleRng& rng() { return rng_; }

 private:
  standin::SampleRng rng_;
  uint64_t seed_;
};

class RobustnessTest : public StandinFixture {};

// 150 seeds in five ranges, so that ctest runs the ranges side by side.
class RobustnessSeeds : public StandinFixture, public testing::WithParamInterface<uint64_t> {};
constexpr uint64_t SEEDS_PER_RANGE = 30;

TEST_P(RobustnessSeeds, GeneratedInputsRoundTrip) {
  size_t replaced = 0;
  const uint64_t first = 1 + GetParam() * SEEDS_PER_RANGE;
  for (uint64_t seed = first; seed < first + SEEDS_PER_RANGE; seed++) {
    InputMaker maker(seed);
    const std::string input = maker.input();
    const std::string container = encode_bytes(input, 1 + static_cast<int32_t>(seed % 4));
    const std::string layout = without_check_records(container);
    if (layout.size() >= 4 && layout.compare(0, 4, le32(0)) != 0 && layout != le32(-1)) replaced++;
    const DecodeOutcome restored = decode_bytes(container, 1 + static_cast<int32_t>(seed % 3));
    ASSERT_TRUE(restored.succeeded) << "seed " << seed << ": " << restored.error;
    ASSERT_TRUE(restored.out == input)
        << "round trip differs, seed " << seed << ", input of " << input.size() << " bytes";
  }
  EXPECT_GT(replaced, SEEDS_PER_RANGE / 3) << "the generated inputs should replace streams in most runs";
}

INSTANTIATE_TEST_SUITE_P(Ranges, RobustnessSeeds, testing::Values(0, 1, 2, 3, 4));

TEST_F(RobustnessTest, StreamsAroundAWindowEdgeRoundTrip) {
  for (uint64_t seed = 1; seed <= 3; seed++) {
    InputMaker maker(1000 + seed);
    std::string tail;
    for (int k = 0; k < 6; k++) tail += maker.piece();
    const size_t before =
        static_cast<size_t>(CHUNKSIZE) - std::min<size_t>(tail.size() / 2, 400000) - seed * 17;
    const std::string input = std::string(before, 'q') + tail;
    const DecodeOutcome restored = decode_bytes(encode_bytes(input, 4), 2);
    ASSERT_TRUE(restored.succeeded) << "seed " << seed << ": " << restored.error;
    ASSERT_TRUE(restored.out == input) << "round trip differs, seed " << seed;
  }
}

// Mutated and cut containers: decode either writes exactly the input, or fails having written a prefix
// of what the container stands for. A plain reading passes over the check records, so it may find a
// damaged container whole where decode's checks fail it; never the other way round.
TEST_F(RobustnessTest, MutatedAndCutContainersNeverWriteWrongBytes) {
  size_t failed = 0;
  for (uint64_t seed = 1; seed <= 12; seed++) {
    InputMaker maker(5000 + seed);
    std::string input;
    for (int k = 0; k < 5; k++) input += maker.piece() + maker.stream(2000 + maker.rng().below(50000));
    const std::string container = encode_bytes(input, 2);
    for (int m = 0; m < 40; m++) {
      std::string bad = container;
      switch (maker.rng().below(4)) {
        case 0: bad.resize(maker.rng().below(bad.size())); break;
        case 1:
          for (uint64_t k = 1 + maker.rng().below(3); k > 0; k--)
            bad[maker.rng().below(bad.size())] ^= static_cast<char>(1 + maker.rng().below(255));
          break;
        case 2: {  // an absurd 32-bit field somewhere
          const int32_t values[] = {INT32_MAX, INT32_MIN, -2, 0, 1 << 30, 0x7FFFFFF0};
          const size_t at = maker.rng().below(bad.size() - 4);
          std::memcpy(&bad[at], le32(values[maker.rng().below(6)]).data(), 4);
          break;
        }
        default: {  // an absurd 64-bit total where a group's total stands
          const int64_t values[] = {INT64_MAX, INT64_MIN, int64_t{1} << 31, (int64_t{1} << 31) - 1, -1};
          const size_t at = maker.rng().below(bad.size() - 8);
          std::memcpy(&bad[at], le64(values[maker.rng().below(5)]).data(), 8);
        }
      }
      std::string expected;
      const bool whole =
          read_container_plainly(reinterpret_cast<const uint8_t*>(bad.data()), bad.size(), &expected);
      const DecodeOutcome decoded = decode_bytes(bad, 1 + m % 3);
      const bool ok = decoded.succeeded;
      const std::string& got = decoded.out;
      failed += ok ? 0 : 1;
      if (ok) {
        ASSERT_TRUE(whole) << "seed " << seed << " mutation " << m;
        ASSERT_TRUE(got == expected) << "seed " << seed << " mutation " << m;
        ASSERT_TRUE(got == input) << "other bytes than the input with success, seed " << seed << " mutation "
                                  << m;
      } else {
        ASSERT_TRUE(got.size() <= expected.size() && expected.compare(0, got.size(), got) == 0)
            << "wrote bytes the container does not stand for, seed " << seed << " mutation " << m;
      }
    }
  }
  // Flipped bits in decoded data once gave another valid container; the check records now fail
  // every such run, so a success is only a mutation that left what decode restores as it was.
  EXPECT_GT(failed, 0u);
}

}  // namespace
