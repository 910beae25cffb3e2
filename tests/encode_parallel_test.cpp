// encode_parallel_test.cpp - encode on many workers writes what one scan in input order writes: the
// containers of inputs built here, and every outcome reported, are those of one processor on every
// processor count, and the container restores the input. The size search gives the walk's answer with
// its trials side by side, and the work buffers stay within the memory budget.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "buffers/stream.h"
#include "codec/oodle_dll.h"
#include "codec/size_discovery.h"
#include "container/container_format.h"
#include "encoder/encode.h"
#include "encoder/trial_runner.h"
#include "standin/standin_sample_data.h"
#include "support/codec_fixture.h"
#include "support/container_oracle.h"
#include "support/encode_reports.h"
#include "support/harness.h"
#include "support/processor_counts.h"
#include "support/test_data.h"
#include "tasks/buffer_pool.h"
#include "tasks/work_queue.h"

namespace {

std::string sample(standin::SampleKind kind, size_t size, uint64_t seed) {
  const std::vector<uint8_t> bytes = standin::make_sample(kind, size, seed);
  return std::string(bytes.begin(), bytes.end());
}

// Random bytes without the bytes that begin blocks, so that gaps hold no candidate of their own.
constexpr auto& noise = lzlift_test::noise;

// A stream whose last block is stored as it stands, with a whole small stream inside it: a
// candidate nested in a recorded one.
std::string stream_with_nested(uint32_t seed, std::string* decoded_out) {
  const std::string inner = make_stream(sample(standin::SampleKind::text, 3000, seed));
  const std::string decoded =
      sample(standin::SampleKind::text, 262144, seed + 1) + noise(300, seed) + inner + noise(40000, seed + 2);
  if (decoded_out != nullptr) *decoded_out = decoded;
  return make_stream(decoded);
}

// Many streams of every kind that matters: at offset 0, adjacent ones, nested ones, ones made with
// other option values (reproduced by no level), of class 2 (kept with codec 9), damaged ones (never
// decoded), and gaps of every length between them.
std::string many_streams() {
  std::mt19937 rng(11);
  std::string s = make_stream(sample(standin::SampleKind::text, 70000, 1));
  s += make_stream(sample(standin::SampleKind::mixed, 300000, 2));  // adjacent
  for (uint32_t i = 0; i < 60; i++) {
    s += noise(rng() % 70000, 100 + i);
    const size_t size = 20000 + rng() % 900000;
    const auto kind = static_cast<standin::SampleKind>(1 + rng() % 3);
    switch (i % 6) {
      case 0: s += stream_with_nested(200 + i, nullptr); break;
      case 1: s += make_foreign_stream(sample(kind, size, 300 + i)); break;
      case 2: s += make_stream(sample(kind, size, 400 + i), 9, 8); break;
      case 3: {
        std::string damaged = make_stream(sample(kind, size, 500 + i));
        damaged[damaged.size() / 2] ^= 0x55;
        s += damaged;
        break;
      }
      default:
        s += make_stream(sample(kind, size, 600 + i));
        s += make_stream(sample(standin::SampleKind::text, 5000 + i, 700 + i));  // adjacent
    }
  }
  return s;
}

// A stream across the edge of the first window, with a stream inside its bytes that fall into the
// second window (dropped as overlapped), then more streams in the second window.
std::string across_a_window_edge() {
  const std::string stream = stream_with_nested(21, nullptr);
  const size_t start = static_cast<size_t>(CHUNKSIZE) - 100;
  std::string s = noise(start, 22) + stream;
  s += make_stream(sample(standin::SampleKind::text, 100000, 23));
  s += noise(5000, 24);
  s += make_stream(sample(standin::SampleKind::mixed, 400000, 25));
  return s + noise(2 * static_cast<size_t>(CHUNKSIZE) + 1000 - s.size(), 26);
}

// Candidates with large bounds: streams of 8 MiB whose first part header is damaged (the scanner
// still finds them, every trial fails at once, but each needs its buffer of twice the bound) among
// ordinary streams.
std::string large_bounds() {
  std::string s;
  for (uint32_t i = 0; i < 8; i++) {
    std::string decoded = sample(standin::SampleKind::text, 262144, 30 + i);
    decoded.resize(8 << 20, static_cast<char>('a' + i));
    std::string damaged = make_stream(decoded);
    damaged[5] = static_cast<char>(damaged[5] | 0x40);
    s += noise(1000, 40 + i) + damaged + noise(600000, 50 + i);
    s += make_stream(sample(standin::SampleKind::text, 200000 + i, 60 + i));
  }
  return s;
}

struct TNamedInput {
  const char* Name;
  std::string (*Make)();
};
const TNamedInput INPUTS[] = {
    {"many-streams", many_streams},
    {"across-a-window-edge", across_a_window_edge},
    {"large-bounds", large_bounds},
};

class EncodeParallel : public ::testing::Test {
 protected:
  void SetUp() override { bind_standin(); }
  void TearDown() override { unbind_codec(); }
};

// What one processor writes is checked by reading it back, with the tests' own reader and with decode
// (without its check records too); every other count must write it byte for byte and report the same
// outcome for every candidate.
TEST_F(EncodeParallel, ContainersAreTheOneProcessorContainersForAnyNumberOfProcessors) {
  for (const auto& named : INPUTS) {
    SCOPED_TRACE(named.Name);
    const std::string input = named.Make();
    TReportsSeen alone;
    const std::string one = encode_bytes(input, 1, &alone);
    std::string restored;
    EXPECT_TRUE(read_container_plainly(reinterpret_cast<const uint8_t*>(one.data()), one.size(), &restored));
    EXPECT_TRUE(restored == input) << "the container restores another input";
    const DecodeOutcome layout = decode_bytes(without_check_records(one), 4);
    EXPECT_TRUE(layout.succeeded) << layout.error;
    EXPECT_TRUE(layout.out == input) << "the container without its checks restores another input";
    EXPECT_GT(alone.Count(TCandidateOutcome::Kept), 0);
    for (int32_t processors : lzlift_test::SEVERAL_PROCESSORS) {
      TReportsSeen seen;
      EXPECT_TRUE(encode_bytes(input, processors, &seen) == one) << processors << " processors";
      EXPECT_EQ(seen.Outcomes(), alone.Outcomes()) << processors << " processors";
    }
  }
}

// A library that decodes the model's stream (4-byte length S, then anything) and succeeds at S and at
// S + Extra. Success at the shorter length comes back at once, at the longer one only after a pause,
// so that side-by-side trials find the shorter one first.
int32_t g_extra = 0;
uint8_t pattern(uint32_t i) { return static_cast<uint8_t>(i * 7 + (i >> 8) + 3); }
int32_t two_length_decompress(const void* comp, int32_t comp_size, void* raw, int32_t raw_len, int32_t,
                              int32_t, int32_t, void*, int32_t, void*, void*, void*, int32_t, int32_t) {
  if (comp_size < 4) return 0;
  uint32_t s;
  std::memcpy(&s, comp, 4);
  const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(raw_len), s + (g_extra > 0 ? g_extra : 0));
  for (uint32_t i = 0; i < n; i++) static_cast<uint8_t*>(raw)[i] = pattern(i);
  const int64_t a = s, b = static_cast<int64_t>(s) + g_extra;
  if (raw_len == std::max(a, b)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    return raw_len;
  }
  return raw_len == std::min(a, b) ? raw_len : 0;
}

TEST(EncodeParallelSearch, TheLongestLengthThatSucceedsWinsAsInTheOneByOneWalk) {
  OodleDLL::Bind(nullptr, two_length_decompress);
  constexpr int32_t BOUND = 8 * 262144;
  std::vector<uint8_t> output(2 * static_cast<size_t>(BOUND) + OodleDLL::BUFFER_SLACK);
  TWorkQueue queue(8);
  TBufferPool pool(int64_t{256} << 20);
  struct Case {
    int32_t s;
    int32_t extra;
  };
  for (const Case c : {Case{BOUND - 50000, -10}, Case{BOUND - 50000, 50}, Case{BOUND - 70001, -1},
                       Case{BOUND - 16384 * 3, -10}}) {
    g_extra = c.extra;
    const int32_t expected = c.s + std::max(c.extra, 0);
    std::string stream(64, '\0');
    std::memcpy(stream.data(), &c.s, 4);
    const int32_t walk =
        GetOodleUS(reinterpret_cast<const uint8_t*>(stream.data()), 64, output.data(), BOUND);
    EXPECT_EQ(walk, expected) << c.s << " " << c.extra;
    for (int32_t helpers : {1, 7}) {
      TQueueTrialRunner help(queue, pool, 0, helpers);
      std::fill(output.begin(), output.end(), 0);
      const TSizeSearch r = DiscoverSize(reinterpret_cast<const uint8_t*>(stream.data()), 64, output.data(),
                                         BOUND, INT64_MAX, &help);
      EXPECT_EQ(r.Length, expected) << c.s << " " << c.extra << ", " << helpers << " helpers";
      bool bytes_right = r.Length > 0;
      for (int32_t i = 0; i < r.Length && bytes_right; i++)
        bytes_right = output[static_cast<size_t>(i)] == pattern(i);
      EXPECT_TRUE(bytes_right) << "the winner's decoded bytes must be at the start of the output";
    }
  }
  unbind_codec();
}

// The cost of a search is that of the one-by-one walk, whoever runs its trials, and a cap below it
// makes the search give up. S = bound - 50,000: the pair at the bound reaches S - 1 (the library
// writes S bytes into each half, and a quarter of the bound counts for the filling); the first near
// length, S, succeeds.
TEST(EncodeParallelSearch, TheCostIsTheWalksAndACapBelowItGivesUp) {
  OodleDLL::Bind(nullptr, two_length_decompress);
  g_extra = 0;
  constexpr int32_t BOUND = 8 * 262144;
  constexpr int64_t S = BOUND - 50000;
  const int64_t cost = BOUND / 4 + 2 * S + S;
  std::string stream(64, '\0');
  const int32_t s32 = static_cast<int32_t>(S);
  std::memcpy(stream.data(), &s32, 4);
  const auto* in = reinterpret_cast<const uint8_t*>(stream.data());
  std::vector<uint8_t> output(2 * static_cast<size_t>(BOUND) + OodleDLL::BUFFER_SLACK);
  TWorkQueue queue(8);
  TBufferPool pool(int64_t{256} << 20);
  for (int32_t helpers : {0, 1, 7}) {
    TQueueTrialRunner help(queue, pool, 0, helpers);
    const TSizeSearch r = DiscoverSize(in, 64, output.data(), BOUND, INT64_MAX, &help);
    EXPECT_EQ(r.Length, S) << helpers << " helpers";
    EXPECT_EQ(r.Cost, cost) << helpers << " helpers";
    EXPECT_EQ(r.Decodes, 3) << helpers << " helpers";
    EXPECT_GE(r.Spent, r.Cost) << helpers << " helpers";
    // A cap counts every decode made, the helpers' too: at exactly the walk's cost the search finds
    // the length alone, and with helpers either finds it or gives up having spent no more than the
    // cap, with a lower bound of the walk's cost within the cap (the caller then sizes it alone).
    const TSizeSearch exact = DiscoverSize(in, 64, output.data(), BOUND, cost, &help);
    EXPECT_LE(exact.Spent, cost) << helpers << " helpers";
    if (helpers == 0 || !exact.OverBudget) {
      EXPECT_EQ(exact.Length, S) << helpers << " helpers";
      EXPECT_FALSE(exact.OverBudget) << helpers << " helpers";
    } else {
      EXPECT_LE(exact.Cost, cost) << helpers << " helpers";
    }
    const TSizeSearch capped = DiscoverSize(in, 64, output.data(), BOUND, cost - 1, &help);
    EXPECT_TRUE(capped.OverBudget) << helpers << " helpers";
    EXPECT_EQ(capped.Length, 0);
    // A cap that the coarse phase alone passes.
    const TSizeSearch early = DiscoverSize(in, 64, output.data(), BOUND, 3 * int64_t{BOUND}, &help);
    EXPECT_TRUE(early.OverBudget) << helpers << " helpers";
  }
  unbind_codec();
}

// A search of a failing run (its runner cancelled) starts no trial, alone or with helpers, and gives
// up: its result is not used. The same search in a run that goes on finds the length.
TEST(EncodeParallelSearch, ASearchOfAFailingRunStartsNoTrial) {
  OodleDLL::Bind(nullptr, two_length_decompress);
  g_extra = 0;
  constexpr int32_t BOUND = 8 * 262144;
  constexpr int32_t S = BOUND - 50000;
  std::string stream(64, '\0');
  std::memcpy(stream.data(), &S, 4);
  const auto* in = reinterpret_cast<const uint8_t*>(stream.data());
  std::vector<uint8_t> output(2 * static_cast<size_t>(BOUND) + OodleDLL::BUFFER_SLACK);
  TWorkQueue queue(8);
  TBufferPool pool(int64_t{256} << 20);
  const std::atomic<bool> failing{true};
  TQueueTrialRunner alone(&failing);
  TQueueTrialRunner helped(queue, pool, 0, 7, &failing);
  for (TTrialRunner* runner : {static_cast<TTrialRunner*>(&alone), static_cast<TTrialRunner*>(&helped)}) {
    TTrialCounters counters;
    const TSizeSearch r = DiscoverSize(in, 64, output.data(), BOUND, INT64_MAX, runner, &counters);
    EXPECT_TRUE(r.OverBudget);
    EXPECT_EQ(r.Length, 0);
    EXPECT_EQ(r.Spent, 0);
    EXPECT_EQ(counters.Decodes.load(), 0);
  }
  const std::atomic<bool> running{false};
  TQueueTrialRunner going_on(queue, pool, 0, 7, &running);
  EXPECT_EQ(DiscoverSize(in, 64, output.data(), BOUND, INT64_MAX, &going_on).Length, S);
  unbind_codec();
}

TEST_F(EncodeParallel, AWindowOfLargeBoundsStaysWithinTheMemoryBudget) {
  const std::string input = large_bounds();
  TReportsSeen free_run;
  const std::string unbounded = encode_bytes(input, 8, &free_run);
  // 40 MiB: 20 MiB of work buffers, so that one candidate (2 x 8 MiB) is sized at a time.
  TEncodeLimits limits;
  limits.MemoryBudget = 40 << 20;
  TReportsSeen peaks;
  const std::string bounded = encode_bytes(input, 8, &peaks, limits);
  EXPECT_TRUE(bounded == unbounded) << "the budget may change when work is done, never what is written";
  EXPECT_EQ(peaks.Outcomes(), free_run.Outcomes());
  EXPECT_EQ(peaks.Stats.MemoryBudget, limits.MemoryBudget);
  EXPECT_GE(peaks.Stats.WorkBuffersPeak, int64_t{16} << 20);
  EXPECT_LE(peaks.Stats.WorkBuffersPeak, limits.MemoryBudget / 2);
  EXPECT_LE(peaks.Stats.StorePeak, limits.MemoryBudget / 4);
  std::string restored;
  EXPECT_TRUE(
      read_container_plainly(reinterpret_cast<const uint8_t*>(bounded.data()), bounded.size(), &restored));
  EXPECT_TRUE(restored == input);
}

}  // namespace
