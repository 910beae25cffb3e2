// encode_scheduler_test.cpp - the scheduler of scan and sizing keeps its promises on any number of
// processors: the covered-candidate family, which once waited for ever for memory that only its own
// progress could give back, finishes with a small budget; jobs that end in random orders change
// nothing; and every trial decode a window makes, speculative ones included, stays within the
// window's bound.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "encoder/encode.h"
#include "standin/standin_sample_data.h"
#include "support/codec_fixture.h"
#include "support/container_oracle.h"
#include "support/harness.h"
#include "support/hostile_inputs.h"
#include "tasks/work_queue.h"

namespace {

constexpr int64_t MiB = int64_t{1} << 20;

class TStatsSeen : public TEncodeObserver {
 public:
  void OnStats(const TEncodeStats& AStats) override { Stats = AStats; }
  TEncodeStats Stats;
};

bool restores(const std::string& container, const std::string& input) {
  std::string restored;
  return read_container_plainly(reinterpret_cast<const uint8_t*>(container.data()), container.size(), &restored) &&
         restored == input;
}

std::string stream_rich(uint64_t seed) {
  return stream_rich_input({.Count = 12, .FirstSize = 20000, .SizeStep = 9000, .GapBase = 50, .GapByte = 'q',
                            .Seed = seed, .MixedKinds = true, .OtherEvery = 4});
}

// Sleeps 0 to 3 ms before a job, at random: sizings, scans and verifications end in orders that a
// quiet machine never shows.
void random_delay() {
  thread_local std::mt19937 rng(std::random_device{}());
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
  for (int32_t processors : {2, 8, 15}) {
    TStatsSeen seen;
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
  for (const auto& c : cases) {
    const std::string one = encode_bytes(c.input, 1, nullptr, c.limits);
    ASSERT_TRUE(restores(one, c.input)) << c.name;
    TWorkQueue::JobDelayForTesting.store(random_delay);
    for (int32_t processors : {2, 5, 8})
      for (int round = 0; round < 2; round++)
        EXPECT_EQ(encode_bytes(c.input, processors, nullptr, c.limits), one) << c.name << ", " << processors;
    TWorkQueue::JobDelayForTesting.store(nullptr);
  }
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
  TStatsSeen alone;
  const std::string one = encode_bytes(input, 1, &alone, limits);
  EXPECT_TRUE(restores(one, input));
  EXPECT_GE(alone.Stats.WindowTrialBound, 16 * static_cast<int64_t>(input.size()) + limits.WorkAllowance);
  for (int32_t processors : {1, 2, 8, 15}) {
    TStatsSeen seen;
    EXPECT_EQ(encode_bytes(input, processors, &seen, limits), one) << processors << " processors";
    EXPECT_GT(seen.Stats.WindowTrialBytesPeak, limits.WorkAllowance / 4) << processors << " processors";
    EXPECT_LE(seen.Stats.WindowTrialBytesPeak, seen.Stats.WindowTrialBound) << processors << " processors";
  }
}

}  // namespace
