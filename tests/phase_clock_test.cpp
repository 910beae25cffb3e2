// phase_clock_test.cpp - the processor time per phase: each thread's time goes to the phase open on
// it, once, helpers' to the phase that offered the work, and encode reports every phase it ran.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "container/container_format.h"
#include "encoder/encode.h"
#include "platform/platform.h"
#include "runtime/phase_clock.h"
#include "support/codec_fixture.h"
#include "support/codec_test_fixture.h"
#include "support/encode_reports.h"
#include "support/harness.h"
#include "support/test_data.h"
#include "tasks/work_queue.h"

namespace {

// Spins until the calling thread has used ANanoseconds more processor time.
void spin_for(int64_t ANanoseconds) {
  const int64_t start = platform::thread_processor_ns();
  volatile uint64_t sink = 0;
  while (platform::thread_processor_ns() - start < ANanoseconds) sink = sink + 1;
}

int64_t busy(const TPhaseClock& AClock, TPhase APhase) {
  return AClock.Read().Busy[static_cast<size_t>(APhase)];
}

constexpr int64_t MS = 1000000;

TEST(PhaseClock, NestedScopesChargeEachPhaseOnce) {
  TPhaseClock clock;
  const int64_t start = platform::thread_processor_ns();
  {
    TPhaseScope outer(&clock, TPhase::Scan);
    spin_for(2 * MS);
    {
      TPhaseScope inner(&clock, TPhase::Verification);
      spin_for(3 * MS);
    }
    {
      // Charged to nobody: the outer phase is not charged meanwhile either.
      TPhaseScope nobody(nullptr, TPhase::Sizing);
      spin_for(20 * MS);
    }
    spin_for(2 * MS);
  }
  const int64_t total = platform::thread_processor_ns() - start;
  EXPECT_GE(busy(clock, TPhase::Scan), 4 * MS);
  EXPECT_LT(busy(clock, TPhase::Scan), 20 * MS);
  EXPECT_GE(busy(clock, TPhase::Verification), 3 * MS);
  EXPECT_LT(busy(clock, TPhase::Verification), 20 * MS);
  EXPECT_EQ(busy(clock, TPhase::Sizing), 0);
  EXPECT_LE(busy(clock, TPhase::Scan) + busy(clock, TPhase::Verification), total - 20 * MS);
}

TEST(PhaseClock, HelpersChargeThePhaseThatOfferedTheWorkAndIdleWorkersWait) {
  TPhaseClock clock;
  TWorkQueue queue(2, &clock);
  std::atomic<int32_t> helped{0};
  std::atomic<bool> jobDone{false};
  queue.Post(0, [&] {
    TPhaseScope sizing(&clock, TPhase::Sizing);
    auto work = std::make_shared<TSharedWork>([&](bool ALeader) {
      if (ALeader) return;
      spin_for(5 * MS);
      helped++;
    });
    work->Offer(queue, 1, 1);
    while (helped.load() == 0) platform::sleep_ms(1);
    work->Close();
    jobDone = true;
  });
  while (!jobDone.load()) platform::sleep_ms(1);
  // The other worker waited for the helper job, and waits now that nothing is left.
  platform::sleep_ms(5);
  queue.Post(0, [] {});
  EXPECT_GE(busy(clock, TPhase::Sizing), 5 * MS);
  EXPECT_EQ(busy(clock, TPhase::Verification) + busy(clock, TPhase::Scan), 0);
  for (int i = 0; i < 1000 && clock.Read().Idle == 0; i++) platform::sleep_ms(1);
  EXPECT_GT(clock.Read().Idle, 0);
  // The leader's wait for its helper was a wait, and the job that made it was off a processor then.
  EXPECT_GT(clock.Read().Blocked, 0);
  EXPECT_GT(clock.Read().Stalled, 0);
}

class EncodeProcessorTimes : public StandinFixture {};

TEST_F(EncodeProcessorTimes, EveryWindowReportsItsPhasesAndTheRunsAddUp) {
  // Two windows: streams in the first, and one that the second ends with.
  std::string input = lzlift_test::text_without_block_starts(5000, 1);
  for (uint32_t i = 0; i < 12; i++)
    input += make_stream(lzlift_test::text_without_block_starts(200000 + 1000 * i, 10 + i), 8, 8) +
             lzlift_test::text_without_block_starts(3000, 30 + i);
  input += lzlift_test::text_without_block_starts(static_cast<size_t>(CHUNKSIZE) + 100000 - input.size(), 2);
  input += make_stream(lzlift_test::text_without_block_starts(150000, 3), 8, 8);
  const int32_t processors = 4;
  TReportsSeen times;
  const std::string container = encode_bytes(input, processors, &times);
  EXPECT_EQ(container, encode_bytes(input, 1));
  ASSERT_EQ(times.Times.size(), 2u);
  EXPECT_EQ(times.Windows, 2);
  TProcessorTimes run;
  for (const TProcessorTimes& t : times.Times) {
    EXPECT_EQ(t.Workers, processors);
    for (double figure : {t.WallSeconds, t.Reading, t.Scan, t.Sizing, t.Verification, t.Writing, t.Other,
                          t.Waiting, t.EndWallSeconds, t.EndWaiting, t.Stalled, t.Blocked})
      EXPECT_GE(figure, 0.0);
    EXPECT_LE(t.EndWallSeconds, t.WallSeconds);
    EXPECT_LE(t.EndWaiting, t.Waiting);
    run.Add(t);
  }
  // Thirteen streams were decoded, compressed and written; no worker waited longer than the run.
  EXPECT_GT(run.Scan, 0.0);
  EXPECT_GT(run.Sizing, 0.0);
  EXPECT_GT(run.Verification, 0.0);
  EXPECT_GT(run.Writing, 0.0);
  EXPECT_LE(run.Waiting + run.Stalled, run.WallSeconds * processors);
}

}  // namespace
