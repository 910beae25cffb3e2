// size_discovery_test.cpp - the decoded size discovery against a model decompressor that, asked for L
// bytes of a stream that decodes to S bytes, writes the first min(L, S) bytes and succeeds when L = S.
#include "codec/size_discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include "codec/oodle_dll.h"
#include "standin/standin_codec.h"

#include "codec/scanner.h"
#include "support/codec_fixture.h"
#include "support/hostile_inputs.h"
#include "support/reference_search.h"
#include "support/test_data.h"

namespace {

// The model's stream: its decoded length, whether it writes at all, and every length asked for.
struct Model {
  int32_t decoded_size = 0;
  bool writes = true;
  std::vector<int32_t> asked;
};
Model g_model;

uint8_t decoded_byte(int64_t offset) { return static_cast<uint8_t>((offset * 2654435761u) >> 13); }

int32_t model_decompress(const void*, int32_t, void* raw, int32_t raw_len, int32_t, int32_t, int32_t, void*,
                         int32_t, void*, void*, void*, int32_t, int32_t) {
  g_model.asked.push_back(raw_len);
  if (g_model.writes) {
    auto* out = static_cast<uint8_t*>(raw);
    int32_t n = raw_len < g_model.decoded_size ? raw_len : g_model.decoded_size;
    for (int32_t i = 0; i < n; ++i) out[i] = decoded_byte(i);
  }
  return raw_len == g_model.decoded_size ? raw_len : 0;
}

struct DiscoveryCase {
  std::string name;
  int32_t out_size;
  int32_t decoded_size;
  int32_t in_size;
  bool writes;
  bool bound;
  int32_t expected;
  size_t expected_decodes;
};

constexpr int32_t OUT = 4 * 262144;

TEST(SizeDiscovery, FindsTheDecodedLengthOfTheModel) {
  // The decodes are those of the pair at the bound, the near trials from reach + 1 on and, when none
  // of those succeeds, the rest of the coarse pairs.
  const DiscoveryCase cases[] = {
      // The whole bound decodes: one pair of decodes.
      {"S = OutSize", OUT, OUT, 5000, true, true, OUT, 2},
      // The pair reaches S - 1; the first near length, S, succeeds.
      {"S = OutSize - 50000", OUT, OUT - 50000, 5000, true, true, OUT - 50000, 3},
      // The fine window passes the bound: its lengths up to the bound are searched (the slow walk
      // would try the top one alone and give up).
      {"S = OutSize - 94", OUT, OUT - 94, 5000, true, true, OUT - 94, 3},
      {"S = OutSize - 1", OUT, OUT - 1, 5000, true, true, OUT - 1, 3},
      // The first fine length is OutSize - 1: the fine window is searched, and S is nearest.
      {"S = OutSize - 95", OUT, OUT - 95, 5000, true, true, OUT - 95, 3},
      // Every coarse pair reaches 5000; the fine lengths would all be too short for the input.
      {"best reach 5000, InSize 10000", OUT, 5001, 10000, true, true, 0, 32},
      {"best reach 5000, InSize 5097", OUT, 5001, 5097, true, true, 0, 32},
      {"best reach 5000, InSize 5096", OUT, 5001, 5096, true, true, 5001, 3},
      {"nothing written, InSize 200", OUT, 300000, 200, false, true, 0, 32},
      // Fine lengths run from 95 down to -96; those of 0 or less never reach the library.
      {"nothing written, InSize 96", OUT, 300000, 96, false, true, 0, 2 + 95 + 30},
      {"library unbound", OUT, 300000, 96, true, false, 0, 0},
  };
  for (const DiscoveryCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_model = Model{c.decoded_size, c.writes, {}};
    OodleDLL::Bind(nullptr, c.bound ? model_decompress : nullptr);
    const size_t buffer_size = 2 * static_cast<size_t>(c.out_size) + OodleDLL::BUFFER_SLACK;
    std::unique_ptr<uint8_t[]> output(new uint8_t[buffer_size]);
    std::memset(output.get(), 0x5A, buffer_size);
    // As many input bytes as the call says it hands over: the binding reads them all.
    const std::vector<uint8_t> input(static_cast<size_t>(c.in_size), 0);

    int32_t result = GetOodleUS(input.data(), c.in_size, output.get(), c.out_size);

    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(g_model.asked.size(), c.expected_decodes);
    for (int32_t length : g_model.asked) {
      EXPECT_GT(length, 0);
      EXPECT_LE(static_cast<size_t>(length), buffer_size);
    }
    for (int32_t i = 0; i < result; ++i) {
      if (output[i] != decoded_byte(i)) {
        ADD_FAILURE() << "decoded byte " << i << " is not at the start of the buffer";
        break;
      }
    }
  }
  OodleDLL::Bind(nullptr, nullptr);
}

// The stand-in's streams, at each codec id and block-check option, are discovered at exactly their
// decoded length within the bound of one block per 262,144 bytes, with the decoded bytes in front;
// a stream more than 95 bytes longer than what it decodes to is not searched for (random bytes in
// 16-bit framed blocks grow that much).
TEST(SizeDiscovery, FindsTheLengthOfStandinStreams) {
  struct Input {
    lzlift_test::DataKind kind;
    int32_t size;
  };
  const Input inputs[] = {{lzlift_test::DataKind::text, 100000},
                          {lzlift_test::DataKind::text, 262144},
                          {lzlift_test::DataKind::mixed, 600000},
                          {lzlift_test::DataKind::random, 300000},
                          {lzlift_test::DataKind::zeros, 1 << 20}};
  bind_standin();
  uint64_t seed = 0x5EED2000;
  for (int32_t codec : standin::CODEC_IDS) {
    for (bool checked : {false, true}) {
      standin::CompressOptions options = standin::FIXED_OPTIONS;
      options.SendQuantumCRCs = checked ? 1 : 0;
      for (const Input& input : inputs) {
        ++seed;
        SCOPED_TRACE("codec " + std::to_string(codec) + (checked ? " checked " : " ") +
                     lzlift_test::data_kind_name(input.kind) + " " + std::to_string(input.size) + " seed " +
                     std::to_string(seed));
        const std::vector<uint8_t> decoded =
            lzlift_test::make_data(input.kind, static_cast<size_t>(input.size), seed);
        std::vector<uint8_t> stream(2 * decoded.size());
        int32_t n = standin::compress(codec, decoded.data(), input.size, stream.data(), 8, &options);
        ASSERT_GT(n, 0);
        const int32_t bound = (input.size + 262143) / 262144 * 262144;
        std::vector<uint8_t> output(2 * static_cast<size_t>(bound) + OodleDLL::BUFFER_SLACK);

        const int32_t result = GetOodleUS(stream.data(), n, output.data(), bound);
        if (n > input.size + 95) {
          EXPECT_EQ(result, 0);
          continue;
        }
        ASSERT_EQ(result, input.size);
        EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), output.begin()));
      }
    }
  }
  unbind_codec();
}

// Every candidate of the inputs below, wherever the scanner reports one, gets the length that the
// slow walk alone gives (the tests' own copy of it), unless the candidate decodes at both lengths:
// stand-in streams of every kind at ratios from 1 to thousands and at every level, a stream-rich
// input, the crafted families and the fuzz corpus.
TEST(SizeDiscovery, AgreesWithTheSlowWalkWhereOneLengthDecodes) {
  std::vector<std::pair<std::string, std::string>> inputs;
  uint64_t seed = 0x5EED3000;
  const lzlift_test::DataKind kinds[] = {lzlift_test::DataKind::text, lzlift_test::DataKind::mixed,
                                         lzlift_test::DataKind::zeros, lzlift_test::DataKind::random};
  for (lzlift_test::DataKind kind : kinds)
    for (size_t size :
         {size_t{700}, size_t{65536}, size_t{262144}, size_t{262145}, size_t{1000000}, size_t{524288 - 60}})
      for (int32_t level : {-4, 1, 4, 8, 9}) {
        const std::vector<uint8_t> bytes = lzlift_test::make_data(kind, size, ++seed);
        const std::string decoded(bytes.begin(), bytes.end());
        inputs.emplace_back(lzlift_test::data_kind_name(kind) + " " + std::to_string(size) + " level " +
                                std::to_string(level),
                            std::string(37, 'p') + make_stream(decoded, 8, level) + std::string(100, 'q'));
      }
  StreamRichSpec rich;
  rich.Count = 12;
  rich.MixedKinds = true;
  rich.OtherEvery = 3;
  inputs.emplace_back("stream-rich", stream_rich_input(rich));
  inputs.emplace_back("runs", make_hostile_input(THostileFamily::Runs, 12));
  inputs.emplace_back("nested runs", make_hostile_input(THostileFamily::NestedRuns, 8, 6));
  inputs.emplace_back("fills", make_hostile_input(THostileFamily::Fills, 20));
  inputs.emplace_back("whole fills", make_hostile_input(THostileFamily::WholeFills, 6));
  inputs.emplace_back("covered", make_hostile_input(THostileFamily::Covered, 4, 6));
  inputs.emplace_back("independent units", make_independent_units(10, 40000));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(LZLIFT_SOURCE_DIR "/fuzz/corpus")) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    inputs.emplace_back(entry.path().string(), std::string(std::istreambuf_iterator<char>(file), {}));
  }

  bind_standin();
  int64_t candidates = 0, found = 0, decodes = 0, walk_decodes = 0;
  for (const auto& [name, input] : inputs) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
    const auto size = static_cast<int32_t>(input.size());
    for (int32_t p = 0; p < size; p++) {
      int32_t CSize = 0, DSize = 0, PCodec = 0;
      GetOodleSI(bytes + p, size - p, CSize, DSize, PCodec, true);
      if (CSize <= 0 || DSize > (2 << 20)) continue;
      candidates++;
      std::vector<uint8_t> output(2 * static_cast<size_t>(DSize) + OodleDLL::BUFFER_SLACK);
      TTrialCounters counters;
      const TSizeSearch ours =
          DiscoverSize(bytes + p, CSize, output.data(), DSize, INT64_MAX, nullptr, &counters);
      const TReferenceSearch walk = ReferenceSizeSearch(bytes + p, CSize, DSize);
      if (ours.Length > 0) {
        found++;
        decodes += counters.Decodes.load();
        walk_decodes += walk.Decodes;
      }
      if (ours.Length == walk.Length) continue;
      std::vector<uint8_t> again(static_cast<size_t>(std::max(ours.Length, walk.Length)) + 1 +
                                 OodleDLL::BUFFER_SLACK);
      auto decodes_at = [&](int32_t L) {
        return L > 0 && OodleDLL::Decompress(bytes + p, CSize, again.data(), L) == L;
      };
      // The slow walk gives up a stream that decodes to 1 to 95 bytes less than its bound.
      const bool below_bound = walk.Length == 0 && ours.Length >= DSize - 95 && ours.Length < DSize;
      EXPECT_TRUE(decodes_at(ours.Length) && (decodes_at(walk.Length) || below_bound))
          << name << " at " << p << ": " << ours.Length << " against the slow walk's " << walk.Length;
    }
  }
  unbind_codec();
  EXPECT_GT(found, 80);
  // The near phase finds real streams in a few decodes where the slow walk needs about a hundred.
  EXPECT_LT(decodes * 10, walk_decodes) << found << " found of " << candidates;
  std::printf("%lld candidates, %lld found: %lld decodes against the slow walk's %lld\n",
              static_cast<long long>(candidates), static_cast<long long>(found),
              static_cast<long long>(decodes), static_cast<long long>(walk_decodes));
}

}  // namespace
