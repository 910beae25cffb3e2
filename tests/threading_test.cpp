// threading_test.cpp - the task threads: one run per Start, restarts, destruction in every state, and
// failures carried from the worker thread to the owner.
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

std::string failure_text(TTask& Task) {
  try {
    Task.Wait();
  } catch (const std::exception& failure) {
    return failure.what();
  }
  return "";
}

void wait_until_running(const std::atomic<int>& Entered, int Count) {
  while (Entered.load() < Count) platform::sleep_ms(1);
}

TEST(Task, WaitReturnsOnTasksThatNeverRan) {
  TTask task;
  task.Wait();
  EXPECT_EQ(task.Status(), tsReady);
  WaitForAll({});
  WaitForAll({&task});
  EXPECT_EQ(task.Status(), tsReady);
}

TEST(Task, EachStartRunsTheLatestProcedureOnce) {
  std::atomic<int> first{0};
  std::atomic<int> second{0};
  TTask task;
  task.Perform([&] { ++first; });
  task.Start();
  task.Wait();
  EXPECT_EQ(first.load(), 1);
  EXPECT_EQ(task.Status(), tsPaused);

  task.Start();
  task.Wait();
  EXPECT_EQ(first.load(), 2);

  task.Perform([&] { ++second; });
  task.Start();
  task.Wait();
  EXPECT_EQ(first.load(), 2);
  EXPECT_EQ(second.load(), 1);
}

// A run that returns at once must neither be lost nor repeated, however soon the next Start comes.
TEST(Task, ImmediateProcedureRunsOncePerStart) {
  constexpr int STARTS = 300;
  int runs = 0;  // plain: each run must be ordered before the Wait that follows it
  TTask task;
  task.Perform([&] { ++runs; });
  for (int i = 0; i < STARTS; ++i) {
    task.Start();
    task.Wait();
    ASSERT_EQ(runs, i + 1);
  }
}

// The decode reader is restarted without being waited for: that must be one more run, after the
// current one, never a lost or an overlapping one.
TEST(Task, StartDuringARunRunsOnceMoreAfterIt) {
  std::atomic<int> entered{0};
  std::atomic<int> finished{0};
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  TTask task;
  task.Perform([&] {
    if (inside.fetch_add(1) != 0) overlapped = true;
    ++entered;
    platform::sleep_ms(BUSY_MS);
    inside.fetch_sub(1);
    ++finished;
  });
  task.Start();
  wait_until_running(entered, 1);
  ASSERT_EQ(task.Status(), tsRunning);
  task.Start();
  task.Wait();
  EXPECT_EQ(entered.load(), 2);
  EXPECT_EQ(finished.load(), 2);
  EXPECT_FALSE(overlapped.load());
  EXPECT_EQ(task.Status(), tsPaused);
}

TEST(Task, PerformDuringARunLeavesThatRunItsProcedure) {
  std::atomic<int> entered{0};
  std::atomic<int> first_finished{0};
  std::atomic<int> second{0};
  TTask task;
  task.Perform([&] {
    ++entered;
    platform::sleep_ms(BUSY_MS);
    ++first_finished;
  });
  task.Start();
  wait_until_running(entered, 1);
  task.Perform([&] { ++second; });
  task.Start();
  task.Wait();
  EXPECT_EQ(entered.load(), 1);
  EXPECT_EQ(first_finished.load(), 1);
  EXPECT_EQ(second.load(), 1);
}

// Destruction in each state: the run count afterwards is exactly the runs that were started.
TEST(Task, DestructionEndsTheWorkerWithoutAnotherRun) {
  enum class State { NeverStarted, Paused, Running };
  struct Case {
    State state;
    int expected_runs;
  };
  const Case cases[] = {{State::NeverStarted, 0}, {State::Paused, 1}, {State::Running, 1}};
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
      if (c.state == State::Paused) task.Wait();
      if (c.state == State::Running) {
        wait_until_running(entered, 1);
        ASSERT_EQ(task.Status(), tsRunning);
      }
    }
    // The worker has been joined: a run in progress has finished, and none followed it.
    EXPECT_EQ(entered.load(), c.expected_runs);
    EXPECT_EQ(finished.load(), c.expected_runs);
  }
}

// A failure escaping a procedure used to end the process from the worker thread; now the owner's
// next Wait rethrows it, with its type and text, and the task stays usable.
TEST(Task, FailureOfARunIsRethrownByWaitOnce) {
  std::atomic<int> good_runs{0};
  TTask task;
  task.Perform([] { throw EStreamError("Stream write error"); });
  task.Start();
  EXPECT_THROW(task.Wait(), EStreamError);
  EXPECT_EQ(task.Status(), tsPaused);
  task.Wait();  // reported once only

  task.Start();
  EXPECT_EQ(failure_text(task), "Stream write error");

  task.Perform([&] { ++good_runs; });
  task.Start();
  task.Wait();
  EXPECT_EQ(good_runs.load(), 1);

  task.Perform([] { throw 42; });
  task.Start();
  try {
    task.Wait();
    ADD_FAILURE() << "no failure rethrown";
  } catch (int value) {
    EXPECT_EQ(value, 42);
  }
}

TEST(Task, StartReportsAnUnreportedFailureInsteadOfRunning) {
  std::atomic<int> good_runs{0};
  TTask task;
  task.Perform([] { throw std::runtime_error("reader failed"); });
  task.Start();
  while (task.Status() == tsRunning) platform::sleep_ms(1);
  task.Perform([&] { ++good_runs; });
  try {
    task.Start();
    ADD_FAILURE() << "no failure rethrown";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "reader failed");
  }
  task.Wait();
  EXPECT_EQ(good_runs.load(), 0);
  task.Start();
  task.Wait();
  EXPECT_EQ(good_runs.load(), 1);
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
  for (int i = 0; i < TASKS; ++i) {
    EXPECT_EQ(finished[i], 1) << "task " << i;
    EXPECT_EQ(tasks[i]->Status(), tsPaused) << "task " << i;
  }
  WaitForAll(pointers);  // every failure was consumed
}

// Many rounds of all tasks at once: no run lost or doubled, and each run's plain writes are seen by
// the owner after WaitForAll. Each task keeps one thread, so its thread-local count persists.
TEST(Task, ManyTasksOverManyRoundsCountExactly) {
  constexpr int TASKS = 8;
  constexpr int ROUNDS = 25;
  constexpr int INCREMENTS = 10000;
  static thread_local int runs_on_this_thread = 0;
  std::atomic<int64_t> total{0};
  std::atomic<int> claims{-1};
  std::vector<int64_t> sums(TASKS, 0);
  std::vector<int> thread_runs(TASKS, 0);
  std::vector<std::unique_ptr<TTask>> tasks;
  std::vector<TTask*> pointers;
  for (int i = 0; i < TASKS; ++i) {
    tasks.push_back(std::make_unique<TTask>());
    pointers.push_back(tasks.back().get());
  }
  for (int round = 0; round < ROUNDS; ++round) {
    claims = -1;
    for (TTask* task : pointers) {
      task->Perform([&] {
        const int index = ++claims;
        for (int k = 0; k < INCREMENTS; ++k) total.fetch_add(1, std::memory_order_relaxed);
        sums[index] += INCREMENTS;
        thread_runs[index] = ++runs_on_this_thread;
      });
      task->Start();
    }
    WaitForAll(pointers);
    ASSERT_EQ(total.load(), int64_t{TASKS} * INCREMENTS * (round + 1)) << "round " << round;
    for (int i = 0; i < TASKS; ++i) {
      ASSERT_EQ(sums[i], int64_t{INCREMENTS} * (round + 1)) << "slot " << i << " round " << round;
      ASSERT_EQ(thread_runs[i], round + 1) << "slot " << i << " round " << round;
    }
  }
}

}  // namespace
