// encode_scheduler_test.cpp - the scheduler of scan and sizing keeps its promises on any number of
// processors: the covered-candidate family, which once waited for ever for memory that only its own
// progress could give back, finishes with a small budget; jobs that end in random orders change
// nothing; and every trial decode a window makes, speculative ones included, stays within the
// window's bound.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "codec/scanner.h"
#include "encoder/encode.h"
#include "standin/standin_sample_data.h"
#include "support/codec_fixture.h"
#include "support/container_oracle.h"
#include "support/encode_reports.h"
#include "support/harness.h"
#include "support/hostile_inputs.h"
#include "support/processor_counts.h"
#include "support/test_data.h"
#include "support/test_seed.h"
#include "tasks/buffer_pool.h"
#include "tasks/work_queue.h"

namespace {

constexpr int64_t MiB = int64_t{1} << 20;

bool restores(const std::string& container, const std::string& input) {
  std::string restored;
  return read_container_plainly(reinterpret_cast<const uint8_t*>(container.data()), container.size(),
                                &restored) &&
         restored == input;
}

std::string stream_rich(uint64_t seed) {
  return stream_rich_input({.Count = 12,
                            .FirstSize = 20000,
                            .SizeStep = 9000,
                            .GapBase = 50,
                            .GapByte = 'q',
                            .Seed = seed,
                            .MixedKinds = true,
                            .OtherEvery = 4});
}

// Sleeps 0 to 3 ms before a job, at random: sizings, scans and verifications end in orders that a
// quiet machine never shows. From the test's seed (seed_threads).
void random_delay() {
  std::mt19937& rng = lzlift_test::thread_generator();
  const auto us = rng() % 3000;
  if (us > 1500) std::this_thread::sleep_for(std::chrono::microseconds(us - 1500));
}

class EncodeScheduler : public ::testing::Test {
 protected:
  void SetUp() override { bind_standin(); }
  void TearDown() override {
    TWorkQueue::JobDelayForTesting.store(nullptr);
    unbind_codec();
  }
};

// The pool holds two candidates' buffers: while X is sized, F (inside X) waits, and the units after
// it must not take the memory F needs once X turns out not to be a stream.
TEST_F(EncodeScheduler, CoveredCandidatesFinishOnEveryProcessorCount) {
  const std::string input = make_hostile_input(THostileFamily::Covered, 10, 20);
  TEncodeLimits limits;
  limits.MemoryBudget = 48 * MiB;
  const std::string one = encode_bytes(input, 1, nullptr, limits);
  EXPECT_TRUE(restores(one, input));
  for (int32_t processors : lzlift_test::SEVERAL_PROCESSORS) {
    TReportsSeen seen;
    EXPECT_EQ(encode_bytes(input, processors, &seen, limits), one) << processors << " processors";
    EXPECT_LE(seen.Stats.WorkBuffersPeak, limits.MemoryBudget / 2) << processors << " processors";
  }
}

TEST_F(EncodeScheduler, RandomJobDelaysChangeNoContainer) {
  struct Case {
    const char* name;
    std::string input;
    TEncodeLimits limits;
  };
  TEncodeLimits small;
  small.MemoryBudget = 48 * MiB;
  TEncodeLimits tight_work;
  tight_work.WorkPerWindowByte = 16;
  tight_work.WorkAllowance = 64 * MiB;
  const std::vector<Case> cases = {
      {"covered", make_hostile_input(THostileFamily::Covered, 12, 20), small},
      {"stream-rich", stream_rich(5), {}},
      {"units under a tight work bound", make_independent_units(40, 200000), tight_work},
  };
  const lzlift_test::TTestSeed seed;
  lzlift_test::seed_threads(seed.Value);
  for (const auto& c : cases) {
    const std::string one = encode_bytes(c.input, 1, nullptr, c.limits);
    ASSERT_TRUE(restores(one, c.input)) << c.name;
    TWorkQueue::JobDelayForTesting.store(random_delay);
    for (int32_t processors : lzlift_test::SEVERAL_PROCESSORS)
      for (int round = 0; round < 2; round++)
        EXPECT_EQ(encode_bytes(c.input, processors, nullptr, c.limits), one) << c.name << ", " << processors;
    TWorkQueue::JobDelayForTesting.store(nullptr);
  }
}

// With a library whose failed decodes write half of what they decoded, only the slow walk finds a
// stream. Sized ahead with the grant of a stream's finding, each such stream gives up, and must then
// be sized again with what the walk may spend: every one is kept, on any processor count, with the
// one-processor container.
TEST_F(EncodeScheduler, AStreamOnlyTheSlowWalkFindsIsSizedAgainAndKept) {
  bind_standin_halving_failures();
  // A window bound whose speculation account a whole search of a one-block stream does not fit in,
  // and that pays for the slow walks of three.
  TEncodeLimits limits;
  limits.WorkAllowance = 112 * MiB;
  std::string input;
  uint64_t seed = 40;
  for (const int32_t steps : {3, 5, 4}) {
    const size_t length = 262144 - static_cast<size_t>(steps) * 16384;
    const std::vector<uint8_t> bytes = standin::make_sample(standin::SampleKind::text, length, ++seed);
    input += std::string(70, 'q') + make_stream(std::string(bytes.begin(), bytes.end()), 8, 4);
  }
  TReportsSeen alone;
  const std::string one = encode_bytes(input, 1, &alone, limits);
  EXPECT_EQ(alone.Count(TCandidateOutcome::Kept), 3);
  EXPECT_GE(alone.Stats.SizedAgain, 1);
  EXPECT_TRUE(restores(one, input));
  for (int32_t processors : lzlift_test::SEVERAL_PROCESSORS)
    EXPECT_EQ(encode_bytes(input, processors, nullptr, limits), one) << processors << " processors";
}

// Independent units claim far more than they hold and decode to none of it; under a tight bound
// most are given up. Every trial made counts, so on any processor count the window's trials stay
// within its bound (plus what the candidate that ends the account may spend on finding a stream),
// and the container is the one-processor container.
TEST_F(EncodeScheduler, EveryTrialCountsWithinTheWindowBound) {
  const std::string input = make_independent_units(140, 300000);
  TEncodeLimits limits;
  limits.WorkPerWindowByte = 16;
  limits.WorkAllowance = 256 * MiB;
  TReportsSeen alone;
  const std::string one = encode_bytes(input, 1, &alone, limits);
  EXPECT_TRUE(restores(one, input));
  EXPECT_GE(alone.Stats.WindowTrialBound, 16 * static_cast<int64_t>(input.size()) + limits.WorkAllowance);
  for (int32_t processors : lzlift_test::PROCESSOR_COUNTS) {
    TReportsSeen seen;
    EXPECT_EQ(encode_bytes(input, processors, &seen, limits), one) << processors << " processors";
    EXPECT_GT(seen.Stats.WindowTrialBytesPeak, limits.WorkAllowance / 4) << processors << " processors";
    EXPECT_LE(seen.Stats.WindowTrialBytesPeak, seen.Stats.WindowTrialBound) << processors << " processors";
  }
}

// The scheduler admitted a candidate when twice its bound was within the work pool's limit, while the
// pool rounded the request up to its grain first: with a limit off the grain (any budget under a
// memory limit), a bound just under the limit never got its buffer and encode waited for ever with
// nothing left to wake it. A stream whose bound is off the grain (codec 31 ends blocks short), under
// a budget whose pool limit lies between twice the bound and its rounding: the run ends, and the
// stream is sized.
TEST_F(EncodeScheduler, ABoundJustUnderAnOffGrainLimitIsSized) {
  std::string decoded = lzlift_test::text(3 << 20, 1);
  const std::vector<uint8_t> tail = lzlift_test::make_data(lzlift_test::DataKind::random, 300000, 2);
  decoded.append(tail.begin(), tail.end());
  const std::string stream = make_stream(decoded, 31);
  int32_t csize = 0, dsize = 0, pcodec = 0;
  GetOodleSI(reinterpret_cast<const uint8_t*>(stream.data()), static_cast<int32_t>(stream.size()), csize,
             dsize, pcodec, true);
  const int64_t need = 2 * static_cast<int64_t>(dsize);
  ASSERT_GT(TBufferPool::Rounded(need), need) << "the stream's bound must be off the grain";
  const std::string input = std::string(1000, 'g') + stream + std::string(1000, 'h');
  TEncodeLimits limits;
  limits.MemoryBudget = 2 * (need + (TBufferPool::Rounded(need) - need) / 2);
  for (int32_t processors : lzlift_test::PROCESSOR_COUNTS) {
    TReportsSeen seen;
    auto run = std::async(std::launch::async, [&] { return encode_bytes(input, processors, &seen, limits); });
    if (run.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      std::fprintf(stderr, "encode on %d processors waits for ever\n", processors);
      std::abort();  // the waiting run cannot be ended otherwise
    }
    EXPECT_TRUE(restores(run.get(), input)) << processors << " processors";
    ASSERT_FALSE(seen.Reports.empty());
    EXPECT_EQ(seen.Reports.front().Offset, 1000);
    EXPECT_NE(seen.Reports.front().Outcome, TCandidateOutcome::OverBudget) << processors << " processors";
  }
}

}  // namespace
