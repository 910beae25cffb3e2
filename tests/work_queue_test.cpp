// work_queue_test.cpp - the worker pool, shared work and the wake-up on their own: order of jobs,
// failures carried to the owner, a queue stopped while its workers wait, shared work closed while
// its helpers wait or run, and wake-ups signalled from another thread.
#include "tasks/work_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tasks/wakeup.h"

namespace {

// Holds the workers that pass it until opened.
class TGate {
 public:
  void Open() { FOpen = true; }
  void Pass() {
    FWaiting++;
    while (!FOpen.load()) platform::sleep_ms(1);
  }
  // Returns once ACount workers wait at the gate.
  void AwaitWaiting(int ACount) const {
    while (FWaiting.load() < ACount) platform::sleep_ms(1);
  }

 private:
  std::atomic<bool> FOpen{false};
  std::atomic<int> FWaiting{0};
};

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
    try {
      queue.RethrowFailure();
      ADD_FAILURE() << "no failure carried";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "first");
    }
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

}  // namespace
