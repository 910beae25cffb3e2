// encode_jobs_test.cpp - encode's counted jobs on their own: WaitIdle returns only once every job
// posted has run, and then sees what they wrote and nothing of them is left; priorities reach the
// queue; a failure in a job, or the owner's Cancel, skips the jobs not yet started, and a failure
// reaches the owner, not the queue.
#include "encoder/encode_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/gate.h"

namespace {

// Rounds of jobs on several workers, the owner waiting for each round: every job has run when
// WaitIdle returns, and its plain writes are visible to the owner.
TEST(EncodeJobs, WaitIdleReturnsOnceEveryJobHasRunAndSeesTheirWrites) {
  constexpr int JOBS = 16;
  TWorkQueue queue(4);
  TWakeup wake;
  TEncodeJobs jobs(queue, wake);
  jobs.WaitIdle();  // nothing posted: returns at once
  EXPECT_TRUE(jobs.Idle());
  std::vector<int> written(JOBS, -1);  // plain: seen by the owner only through WaitIdle
  for (int round = 0; round < 200; round++) {
    for (int i = 0; i < JOBS; i++)
      jobs.Post(static_cast<uint64_t>(i % 3), [&written, i, round] {
        if (i % 5 == 0) std::this_thread::yield();
        written[static_cast<size_t>(i)] = round;
      });
    jobs.WaitIdle();
    ASSERT_TRUE(jobs.Idle());
    for (int i = 0; i < JOBS; i++) ASSERT_EQ(written[static_cast<size_t>(i)], round) << "job " << i;
  }
  EXPECT_NO_THROW(jobs.RethrowFailure());
}

// Once WaitIdle returns, nothing of a job is left: what it captured is gone, and its worker touches
// neither the jobs nor the wake-up any more, so both may go at once while the queue still runs. A
// job's captures were once destroyed, and the wake-up signalled, after its count had fallen: the
// owner could let the wake-up go while a worker still signalled it.
TEST(EncodeJobs, NothingOfAJobIsLeftOnceWaitIdleReturns) {
  TWorkQueue queue(4);
  for (int round = 0; round < 500; round++) {
    auto wake = std::make_unique<TWakeup>();
    auto jobs = std::make_unique<TEncodeJobs>(queue, *wake);
    auto token = std::make_shared<int>(round);
    for (int i = 0; i < 3; i++) jobs->Post(0, [token] { EXPECT_GE(*token, 0); });
    jobs->WaitIdle();
    ASSERT_EQ(token.use_count(), 1) << "a job's captures outlived its count, round " << round;
    jobs.reset();
    wake.reset();
  }
}

// A job that is still running keeps the jobs from idle: WaitIdle waits for it.
TEST(EncodeJobs, WaitIdleWaitsForAJobThatRuns) {
  TWorkQueue queue(2);
  TWakeup wake;
  TEncodeJobs jobs(queue, wake);
  TGate gate;
  bool finished = false;  // plain: the job writes it before it ends
  jobs.Post(0, [&] {
    gate.Pass();
    finished = true;
  });
  gate.AwaitWaiting(1);
  EXPECT_FALSE(jobs.Idle());
  std::thread opener([&] {
    platform::sleep_ms(20);
    gate.Open();
  });
  jobs.WaitIdle();
  EXPECT_TRUE(finished);
  opener.join();
}

// Jobs run in the order of their priorities, those of equal priority in the order posted.
TEST(EncodeJobs, JobsRunInTheOrderOfTheirPriorities) {
  TWorkQueue queue(1);
  TWakeup wake;
  TEncodeJobs jobs(queue, wake);
  TGate gate;
  std::vector<int> ran;  // one worker: the jobs never run side by side
  jobs.Post(0, [&] { gate.Pass(); });
  gate.AwaitWaiting(1);
  const uint64_t priorities[] = {5, 1, 3, 1, 0, 5};
  for (int i = 0; i < 6; i++) jobs.Post(priorities[i], [&ran, i] { ran.push_back(i); });
  gate.Open();
  jobs.WaitIdle();
  EXPECT_EQ(ran, (std::vector<int>{4, 1, 3, 2, 0, 5}));
}

// With the one worker held, a job that fails (or the owner's Cancel) comes before ten more: those are
// skipped, the count still comes back to idle, and only the failure reaches the owner, once per
// RethrowFailure, while the queue itself sees none.
TEST(EncodeJobs, AFailureOrCancelSkipsTheJobsNotStarted) {
  for (const bool by_failure : {true, false}) {
    SCOPED_TRACE(by_failure ? "a job fails" : "the owner cancels");
    TWorkQueue queue(1);
    TWakeup wake;
    TEncodeJobs jobs(queue, wake);
    TGate gate;
    std::atomic<int> ran{0};
    jobs.Post(0, [&] { gate.Pass(); });
    gate.AwaitWaiting(1);
    if (by_failure) jobs.Post(1, [] { throw std::runtime_error("first"); });
    for (int i = 0; i < 10; i++) jobs.Post(2, [&] { ran++; });
    EXPECT_FALSE(jobs.CancelFlag()->load());
    if (!by_failure) jobs.Cancel();
    gate.Open();
    jobs.WaitIdle();
    EXPECT_TRUE(jobs.Idle());
    EXPECT_EQ(ran.load(), 0);
    EXPECT_TRUE(jobs.CancelFlag()->load()) << "searches must see that the run is failing";
    EXPECT_NO_THROW(queue.RethrowFailure());
    if (!by_failure) {
      EXPECT_NO_THROW(jobs.RethrowFailure());
      continue;
    }
    for (int again = 0; again < 2; again++) {
      try {
        jobs.RethrowFailure();
        ADD_FAILURE() << "no failure carried";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "first");
      }
    }
  }
}

// Several jobs fail at once on several workers: the owner gets exactly one of their failures, and
// the jobs that had not started are skipped.
TEST(EncodeJobs, OfFailuresAtOnceOneReachesTheOwner) {
  constexpr int FAILING = 4;
  TWorkQueue queue(FAILING);
  TWakeup wake;
  TEncodeJobs jobs(queue, wake);
  TGate gate;
  std::atomic<int> ran{0};
  for (int i = 0; i < FAILING; i++)
    jobs.Post(0, [&gate, i] {
      gate.Pass();
      throw std::runtime_error("failure " + std::to_string(i));
    });
  gate.AwaitWaiting(FAILING);
  for (int i = 0; i < 10; i++) jobs.Post(1, [&] { ran++; });
  gate.Open();
  jobs.WaitIdle();
  EXPECT_EQ(ran.load(), 0);
  try {
    jobs.RethrowFailure();
    ADD_FAILURE() << "no failure carried";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("failure ", 0), 0u) << e.what();
  }
}

}  // namespace
