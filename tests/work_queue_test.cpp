// work_queue_test.cpp - the worker pool, shared work and the wake-up on their own: order of jobs,
// failures carried to the owner, a queue stopped while its workers wait, shared work closed while
// its helpers wait, run or fail, and held by the helpers still queued, and wake-ups signalled from
// other threads to one waiter or several.
#include "tasks/work_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/gate.h"
#include "tasks/wakeup.h"

namespace {

TEST(WorkQueue, RunsJobsByPriorityThenInTheOrderPosted) {
  std::vector<int> ran;  // one worker: the jobs never run side by side
  TGate gate;
  {
    TWorkQueue queue(1);
    queue.Post(0, [&] { gate.Pass(); });
    gate.AwaitWaiting(1);  // the worker holds the gate's job; the rest are queued behind it
    const uint64_t priorities[] = {5, 1, 3, 1, 0, 5};
    for (int i = 0; i < 6; i++) queue.Post(priorities[i], [&ran, i] { ran.push_back(i); });
    gate.Open();
  }  // the queue runs every job still queued before it goes
  EXPECT_EQ(ran, (std::vector<int>{4, 1, 3, 2, 0, 5}));
}

// A queue whose workers all wait for jobs stops at once; one with jobs queued runs them first.
TEST(WorkQueue, StopsWhileItsWorkersWaitAndRunsWhatIsQueuedFirst) {
  { TWorkQueue idle(8); }
  std::atomic<int> runs{0};
  {
    TWorkQueue queue(3);
    for (int i = 0; i < 50; i++) queue.Post(static_cast<uint64_t>(i % 4), [&] { runs++; });
  }
  EXPECT_EQ(runs.load(), 50);
}

TEST(WorkQueue, AFailureOfAJobReachesTheOwnerAndTheOtherJobsStillRun) {
  std::atomic<int> runs{0};
  {
    TWorkQueue queue(2);
    EXPECT_NO_THROW(queue.RethrowFailure());
    queue.Post(0, [] { throw std::runtime_error("first"); });
    for (int i = 0; i < 10; i++) queue.Post(1, [&] { runs++; });
    while (runs.load() < 10) platform::sleep_ms(1);
    // The failing job's worker keeps the failure once the job has thrown, which may come after the
    // other worker has run all ten.
    bool carried = false;
    for (int waited = 0; !carried && waited < 10000; waited++) {
      try {
        queue.RethrowFailure();
        platform::sleep_ms(1);
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "first");
        carried = true;
      }
    }
    EXPECT_TRUE(carried) << "no failure carried";
  }
  EXPECT_EQ(runs.load(), 10);
}

// Shared work closed while its helper jobs still wait in the queue (every worker busy): Close returns
// without them, and when they run later they do nothing.
TEST(SharedWork, ClosedWhileItsHelpersWaitTheyDoNothing) {
  std::atomic<int> helped{0};
  TGate gate;
  {
    TWorkQueue queue(2);
    queue.Post(0, [&] { gate.Pass(); });
    queue.Post(0, [&] { gate.Pass(); });
    gate.AwaitWaiting(2);
    auto work = std::make_shared<TSharedWork>([&](bool ALeader) {
      if (!ALeader) helped++;
    });
    work->Offer(queue, 1, 4);
    work->Close();
    gate.Open();
  }
  EXPECT_EQ(helped.load(), 0);
}

// Close while helpers run waits until the last of them has left the body.
TEST(SharedWork, CloseWaitsForTheHelpersThatRun) {
  std::atomic<int> left{0};
  TGate gate;
  TWorkQueue queue(3);
  auto work = std::make_shared<TSharedWork>([&](bool) {
    gate.Pass();
    left++;
  });
  work->Offer(queue, 0, 3);
  gate.AwaitWaiting(3);
  std::thread opener([&] {
    platform::sleep_ms(20);
    gate.Open();
  });
  work->Close();
  EXPECT_EQ(left.load(), 3);
  opener.join();
}

// A helper whose body fails still leaves it: Close does not wait for it, and the failure goes
// nowhere (the body contains its own failures; the queue does not see them).
TEST(SharedWork, AFailureInAHelperDoesNotKeepCloseWaiting) {
  std::atomic<int> entered{0};
  TWorkQueue queue(3);
  auto work = std::make_shared<TSharedWork>([&](bool) {
    entered++;
    throw std::runtime_error("helper");
  });
  work->Offer(queue, 0, 3);
  while (entered.load() < 3) platform::sleep_ms(1);
  work->Close();
  EXPECT_NO_THROW(queue.RethrowFailure());
}

// Helper jobs still queued when their owner has closed the work and let it go hold it alive until a
// worker takes them; then it goes.
TEST(SharedWork, QueuedHelpersHoldTheWorkAliveUntilTheyAreTaken) {
  std::atomic<int> helped{0};
  std::weak_ptr<TSharedWork> watched;
  TGate gate;
  {
    TWorkQueue queue(1);
    queue.Post(0, [&] { gate.Pass(); });
    gate.AwaitWaiting(1);
    auto work = std::make_shared<TSharedWork>([&](bool) { helped++; });
    watched = work;
    work->Offer(queue, 1, 2);
    work->Close();
    work.reset();
    EXPECT_FALSE(watched.expired()) << "the queued helpers must keep the work";
    gate.Open();
  }
  EXPECT_TRUE(watched.expired());
  EXPECT_EQ(helped.load(), 0);
}

// A change signalled before the wait returns it at once; one signalled later, from another thread,
// ends the wait.
TEST(Wakeup, WaitPastEndsOnASignalFromAnotherThread) {
  TWakeup wake;
  const uint64_t before = wake.Seen();
  wake.Signal();
  wake.WaitPast(before);
  const uint64_t seen = wake.Seen();
  EXPECT_NE(seen, before);
  std::atomic<bool> signalled{false};
  std::thread signaller([&] {
    platform::sleep_ms(20);
    signalled = true;
    wake.Signal();
  });
  wake.WaitPast(seen);
  EXPECT_TRUE(signalled.load());
  signaller.join();
}

// One Signal ends the wait of every thread that waits past the same count.
TEST(Wakeup, OneSignalEndsEveryWait) {
  TWakeup wake;
  const uint64_t seen = wake.Seen();
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; i++)
    waiters.emplace_back([&] {
      wake.WaitPast(seen);
      woken++;
    });
  platform::sleep_ms(20);
  EXPECT_EQ(woken.load(), 0);
  wake.Signal();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 4);
}

// The waiting pattern of the encoding thread (read the count, look at the state, wait past the count)
// misses no change: a change made and signalled between the look and the wait ends the wait at once
// (a lost one would leave the loop waiting for ever), and no wait ends without a change.
TEST(Wakeup, NoChangeIsMissedBetweenTheLookAndTheWait) {
  constexpr int CHANGES = 20000;
  TWakeup wake;
  std::atomic<int> state{0};
  std::thread changer([&] {
    for (int i = 0; i < CHANGES; i++) {
      state++;
      wake.Signal();
    }
  });
  int looks = 0;
  for (;;) {
    const uint64_t seen = wake.Seen();
    if (state.load() == CHANGES) break;
    wake.WaitPast(seen);
    looks++;
  }
  changer.join();
  EXPECT_LE(looks, CHANGES);
}

}  // namespace
