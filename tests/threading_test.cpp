// threading_test.cpp - the worker tasks: one run per Start, destruction in every state, and failures
// carried from the worker thread to the owner.
#include "tasks/threading.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "buffers/stream.h"

namespace {

// Procedures that keep the owner out of a run for a while sleep; no assertion depends on how long.
constexpr uint32_t BUSY_MS = 30;

void wait_until_running(const std::atomic<int>& Entered, int Count) {
  while (Entered.load() < Count) platform::sleep_ms(1);
}

TEST(Task, WaitReturnsOnTasksThatNeverRan) {
  TTask task;
  task.Wait();
  task.Wait();
  WaitForAll({});
  WaitForAll({&task});
}

TEST(Task, StartRunsTheLatestProcedureOnce) {
  std::atomic<int> first{0};
  std::atomic<int> second{0};
  TTask task;
  task.Perform([&] { ++first; });
  task.Perform([&] { ++second; });
  task.Start();
  task.Wait();
  task.Wait();
  EXPECT_EQ(first.load(), 0);
  EXPECT_EQ(second.load(), 1);
}

// A run that returns at once must be seen as finished by the Wait that follows, however soon that
// comes: a worker that ended before Start had marked the task running would be waited for forever,
// and a Wait that returned early would miss the run's write.
TEST(Task, ImmediateProcedureRunsOnceAndIsSeenByWait) {
  constexpr int TASKS = 300;
  int runs = 0;  // plain: each run must be ordered before the Wait that follows it
  for (int i = 0; i < TASKS; ++i) {
    TTask task;
    task.Perform([&] { ++runs; });
    task.Start();
    task.Wait();
    ASSERT_EQ(runs, i + 1);
  }
}

// Destruction in each state: the run count afterwards is exactly the runs that were started, and a run
// in progress has finished.
TEST(Task, DestructionWaitsForTheRun) {
  enum class State { NeverStarted, Finished, Running };
  struct Case {
    State state;
    int expected_runs;
  };
  const Case cases[] = {{State::NeverStarted, 0}, {State::Finished, 1}, {State::Running, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    std::atomic<int> entered{0};
    std::atomic<int> finished{0};
    {
      TTask task;
      task.Perform([&] {
        ++entered;
        if (c.state == State::Running) platform::sleep_ms(BUSY_MS);
        ++finished;
      });
      if (c.state != State::NeverStarted) task.Start();
      if (c.state == State::Finished) task.Wait();
      if (c.state == State::Running) {
        wait_until_running(entered, 1);
        ASSERT_EQ(finished.load(), 0);
      }
    }
    // The worker has been joined: a run in progress has finished.
    EXPECT_EQ(entered.load(), c.expected_runs);
    EXPECT_EQ(finished.load(), c.expected_runs);
  }
}

// A failure escaping a procedure used to end the process from the worker thread; now the owner's
// next Wait rethrows it, with its type and text, once.
TEST(Task, FailureOfTheRunIsRethrownByWaitOnce) {
  {
    TTask task;
    task.Perform([] { throw EStreamError("Stream write error"); });
    task.Start();
    try {
      task.Wait();
      ADD_FAILURE() << "no failure rethrown";
    } catch (const EStreamError& failure) {
      EXPECT_STREQ(failure.what(), "Stream write error");
    }
    task.Wait();  // reported once only
  }
  {
    TTask task;
    task.Perform([] { throw 42; });
    task.Start();
    try {
      task.Wait();
      ADD_FAILURE() << "no failure rethrown";
    } catch (int value) {
      EXPECT_EQ(value, 42);
    }
  }
}

TEST(Task, DestructionDropsAnUnreportedFailure) {
  std::atomic<int> entered{0};
  {
    TTask task;
    task.Perform([&] {
      ++entered;
      platform::sleep_ms(BUSY_MS);
      throw std::runtime_error("lost");
    });
    task.Start();
    wait_until_running(entered, 1);
  }
  EXPECT_EQ(entered.load(), 1);
}

// WaitForAll must not return while a later task still runs, even when an earlier one failed, and
// reports the failure of the lowest index.
TEST(Task, WaitForAllWaitsForEveryTaskAndRethrowsTheFirstFailure) {
  constexpr int TASKS = 4;
  std::vector<std::unique_ptr<TTask>> tasks;
  std::vector<TTask*> pointers;
  std::vector<int> finished(TASKS, 0);  // plain: visible to the owner only through the waits
  for (int i = 0; i < TASKS; ++i) {
    tasks.push_back(std::make_unique<TTask>());
    pointers.push_back(tasks.back().get());
    tasks.back()->Perform([&finished, i] {
      if (i % 2 == 0) platform::sleep_ms(BUSY_MS);
      finished[i] = 1;
      if (i % 2 == 1) throw std::runtime_error("task " + std::to_string(i));
    });
    tasks.back()->Start();
  }
  try {
    WaitForAll(pointers);
    ADD_FAILURE() << "no failure rethrown";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "task 1");
  }
  for (int i = 0; i < TASKS; ++i) EXPECT_EQ(finished[i], 1) << "task " << i;
  WaitForAll(pointers);  // every failure was consumed
}

// Many rounds of many tasks at once: no run lost or doubled, and each run's plain writes are seen by
// the owner after WaitForAll.
TEST(Task, ManyTasksOverManyRoundsCountExactly) {
  constexpr int TASKS = 8;
  constexpr int ROUNDS = 25;
  constexpr int INCREMENTS = 10000;
  std::atomic<int64_t> total{0};
  std::atomic<int> claims{-1};
  std::vector<int64_t> sums(TASKS, 0);
  for (int round = 0; round < ROUNDS; ++round) {
    claims = -1;
    std::vector<TTask> tasks(TASKS);
    std::vector<TTask*> pointers;
    for (TTask& task : tasks) {
      pointers.push_back(&task);
      task.Perform([&] {
        const int index = ++claims;
        for (int k = 0; k < INCREMENTS; ++k) total.fetch_add(1, std::memory_order_relaxed);
        sums[index] += INCREMENTS;
      });
      task.Start();
    }
    WaitForAll(pointers);
    ASSERT_EQ(total.load(), int64_t{TASKS} * INCREMENTS * (round + 1)) << "round " << round;
    for (int i = 0; i < TASKS; ++i) {
      ASSERT_EQ(sums[i], int64_t{INCREMENTS} * (round + 1)) << "slot " << i << " round " << round;
    }
  }
}

}  // namespace
