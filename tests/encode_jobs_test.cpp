// encode_jobs_test.cpp - encode's counted jobs on their own: WaitIdle returns only once every job
// posted has run, and then sees what they wrote and nothing of them is left; WaitUntil returns as
// soon as its condition holds after a change, or once every job has run; helpers are not counted and
// queue among the jobs; jobs counted beside others share their wake-up but not their count, failure
// or cancel; priorities reach the queue; a failure in a job, or the owner's Cancel, skips the jobs not
// yet started, and a failure reaches the owner, not the queue.
#include "encoder/encode_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "runtime/phase_clock.h"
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

// WaitUntil returns once its condition holds, while another job is still held; and, when it never
// holds, once every job has run. Its condition is asked on the owner's thread only.
TEST(EncodeJobs, WaitUntilEndsOnItsConditionOrWhenEveryJobHasRun) {
  TWorkQueue queue(2);
  TWakeup wake;
  TEncodeJobs jobs(queue, wake);
  TGate gate;
  std::atomic<bool> reached{false};
  jobs.Post(0, [&] { gate.Pass(); });
  gate.AwaitWaiting(1);
  jobs.Post(1, [&] { reached = true; });
  const std::thread::id owner = std::this_thread::get_id();
  bool asked_elsewhere = false;
  jobs.WaitUntil([&] {
    asked_elsewhere |= std::this_thread::get_id() != owner;
    return reached.load();
  });
  EXPECT_TRUE(reached.load());
  EXPECT_FALSE(jobs.Idle()) << "the held job must still be running";
  EXPECT_FALSE(asked_elsewhere);
  gate.Open();
  jobs.WaitUntil([] { return false; });
  EXPECT_TRUE(jobs.Idle());
}

// The condition turns true in a job that ends just as the owner looks: the change is never missed
// between the owner's look and its wait (a lost wake-up leaves WaitUntil waiting for ever). Another
// job keeps the count above 0 meanwhile, so only the condition can end each wait.
TEST(EncodeJobs, WaitUntilMissesNoChangeBetweenItsLookAndItsWait) {
  TWorkQueue queue(3);
  TWakeup wake;
  TEncodeJobs jobs(queue, wake);
  TGate gate;
  jobs.Post(0, [&] { gate.Pass(); });
  gate.AwaitWaiting(1);
  std::atomic<int> done{0};
  for (int round = 1; round <= 2000; round++) {
    jobs.Post(1, [&done, round] {
      if (round % 3 == 0) std::this_thread::yield();
      done = round;
    });
    jobs.WaitUntil([&] { return done.load() == round; });
    ASSERT_EQ(done.load(), round);
  }
  EXPECT_FALSE(jobs.Idle());
  gate.Open();
  jobs.WaitIdle();
}

// A helper is not counted: WaitIdle returns while one is still held. It queues by its priority among
// the counted jobs (one worker runs them one after another), and its processor time goes to
// verification.
TEST(EncodeJobs, HelpersAreNotCountedAndQueueAmongTheJobs) {
  TPhaseClock clock;
  TWorkQueue queue(1);
  TWakeup wake;
  TEncodeJobs jobs(queue, wake, &clock);
  TGate first, helper_gate;
  std::vector<int> ran;  // one worker: never side by side
  jobs.Post(
      0, [&] { first.Pass(); }, TPhase::Sizing);
  first.AwaitWaiting(1);
  jobs.Post(
      3, [&ran] { ran.push_back(3); }, TPhase::Sizing);
  jobs.PostHelper(2, [&ran] { ran.push_back(2); });
  jobs.Post(
      1, [&ran] { ran.push_back(1); }, TPhase::Sizing);
  jobs.PostHelper(4, [&ran] { ran.push_back(4); });
  first.Open();
  // The helper of priority 4 runs last, after every counted job: wait for it through the queue.
  TGate last;
  jobs.PostHelper(5, [&] { last.Pass(); });
  last.AwaitWaiting(1);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
  last.Open();

  // A helper held at a gate: the counted jobs are idle all the same.
  std::atomic<bool> spun{false};
  jobs.PostHelper(0, [&] {
    // Processor time, not sleep: enough that the thread's clock moves.
    const int64_t start = platform::thread_processor_ns();
    while (platform::thread_processor_ns() - start < 2000000) {
    }
    spun = true;
    helper_gate.Pass();
  });
  helper_gate.AwaitWaiting(1);
  jobs.WaitIdle();
  EXPECT_TRUE(jobs.Idle());
  helper_gate.Open();
  // Once the helper has ended (a counted job after it on the one worker has run), its time is charged.
  jobs.Post(9, [] {});
  jobs.WaitIdle();
  EXPECT_TRUE(spun.load());
  const TPhaseClock::TReading reading = clock.Read();
  EXPECT_GE(reading.Busy[static_cast<size_t>(TPhase::Verification)], 2000000);
}

// Jobs counted beside others: each set has its own count, failure and cancel, and both signal the
// one wake-up, so the owner waiting on one set sees the other's changes.
TEST(EncodeJobs, JobsBesideOthersHaveTheirOwnCountFailureAndCancel) {
  TWorkQueue queue(2);
  TWakeup wake;
  TEncodeJobs window(queue, wake);
  TEncodeJobs beside(TEncodeJobs::TBeside{}, window);
  TGate gate;
  window.Post(0, [&] { gate.Pass(); });
  gate.AwaitWaiting(1);
  std::atomic<bool> ran{false};
  beside.Post(0, [&] { ran = true; });
  beside.WaitIdle();
  EXPECT_TRUE(ran.load());
  EXPECT_TRUE(beside.Idle());
  EXPECT_FALSE(window.Idle()) << "the held job counts in its own set only";
  // A change in the set beside ends a wait on this one.
  std::atomic<bool> beside_done{false};
  beside.Post(0, [&] { beside_done = true; });
  window.WaitUntil([&] { return beside_done.load(); });
  EXPECT_TRUE(beside_done.load());
  EXPECT_FALSE(window.Idle());
  // A failure beside cancels only its own set.
  beside.Post(0, [] { throw std::runtime_error("beside"); });
  beside.WaitIdle();
  EXPECT_THROW(beside.RethrowFailure(), std::runtime_error);
  EXPECT_TRUE(beside.CancelFlag()->load());
  EXPECT_FALSE(window.CancelFlag()->load());
  EXPECT_NO_THROW(window.RethrowFailure());
  std::atomic<bool> after{false};
  window.Post(1, [&] { after = true; });
  gate.Open();
  window.WaitIdle();
  EXPECT_TRUE(after.load()) << "the window's jobs run on after a failure beside";
  EXPECT_EQ(beside.Threads(), window.Threads());
}

}  // namespace
