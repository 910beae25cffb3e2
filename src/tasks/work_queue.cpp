// work_queue.cpp - the worker pool and shared work.
#include "tasks/work_queue.h"

#include <stdexcept>

#include "runtime/thread_start.h"

// Starts threads that take jobs from one priority queue under FLock until it is stopping and
// empty. TSharedWork posts helper jobs there; each is counted in FActive while it runs the body,
// and Close waits for zero. If a thread fails to start, the earlier ones are stopped here, because
// no destructor runs after a constructor throws.
TWorkQueue::TWorkQueue(int32_t AThreads, TPhaseClock* AClock) : FClock(AClock) {
  const int32_t n = AThreads > 0 ? AThreads : 1;
  try {
    for (int32_t i = 0; i < n; i++) FThreads.push_back(StartThread(STACK_SIZE, ThreadMain, this));
  } catch (...) {
    StopAndJoin(FLock, FStopping, FWake, FThreads);
    throw;
  }
}

TWorkQueue::~TWorkQueue() { StopAndJoin(FLock, FStopping, FWake, FThreads); }

void TWorkQueue::Post(uint64_t APriority, std::function<void()> AJob) {
  {
    platform::TLockGuard hold(FLock);
    FJobs.push(TJob{APriority, FPosted++, std::move(AJob)});
  }
  FWake.NotifyOne();
}

// The failure is copied, not cleared, so each later call throws it again.
void TWorkQueue::RethrowFailure() {
  std::exception_ptr failure;
  {
    platform::TLockGuard hold(FLock);
    failure = FFailure;
  }
  if (failure) std::rethrow_exception(failure);
}

std::atomic<void (*)()> TWorkQueue::JobDelayForTesting{nullptr};

void TWorkQueue::ThreadMain(void* ASelf) { static_cast<TWorkQueue*>(ASelf)->Work(); }

void TWorkQueue::Work() {
  for (;;) {
    std::function<void()> job;
    {
      platform::TUniqueLock hold(FLock);
      if (FClock != nullptr && !FStopping && FJobs.empty()) {
        const int64_t idleStart = FClock->BeginIdle();
        FWake.Wait(hold, [this] { return FStopping || !FJobs.empty(); });
        FClock->EndIdle(idleStart);
      }
      // Passes at once after the timed wait, as the lock is still held; without a clock, the
      // worker sleeps here.
      FWake.Wait(hold, [this] { return FStopping || !FJobs.empty(); });
      if (FJobs.empty()) return;  // stopping, and nothing left to run
      // top() is const, but moving Run out keeps the heap order: TLater compares just Priority and
      // Order.
      job = std::move(const_cast<TJob&>(FJobs.top()).Run);
      FJobs.pop();
    }
    try {
      if (auto delay = JobDelayForTesting.load(std::memory_order_relaxed)) delay();
      if (FClock != nullptr) {
        // The job's wall time beyond its processor time: it was blocked, or waited for a processor.
        const int64_t wall = SteadyNanoseconds(), processor = platform::thread_processor_ns();
        job();
        // With 10 ms of wall time and 3 ms of processor time, 7 ms count as stalled; a job that
        // throws adds none.
        FClock->AddStalled((SteadyNanoseconds() - wall) - (platform::thread_processor_ns() - processor));
      } else {
        job();
      }
    } catch (...) {
      platform::TLockGuard hold(FLock);
      if (!FFailure) FFailure = std::current_exception();
    }
  }
}

void TSharedWork::Offer(TWorkQueue& AQueue, uint64_t APriority, int32_t ACount) {
  FClock = TPhaseScope::CurrentClock();
  FPhase = TPhaseScope::CurrentPhase();
  for (int32_t i = 0; i < ACount; i++) {
    // The job's own reference lets Help still notify FIdle after Close has returned.
    std::shared_ptr<TSharedWork> self = shared_from_this();
    AQueue.Post(APriority, [self] { self->Help(); });
  }
}

void TSharedWork::Help() {
  {
    platform::TLockGuard hold(FLock);
    if (FClosed) return;
    FActive++;
  }
  try {
    TPhaseScope charged(FClock, FPhase);
    FBody(false);
  } catch (...) {
    // The body contains its own failures; anything else must not leave the count raised.
  }
  {
    platform::TLockGuard hold(FLock);
    FActive--;
  }
  FIdle.NotifyAll();
}

// Help tests FClosed and raises FActive under this same lock, so once FClosed is set the count can
// only fall.
void TSharedWork::Close() {
  TBlockedWait blocked;
  platform::TUniqueLock hold(FLock);
  FClosed = true;
  FIdle.Wait(hold, [this] { return FActive == 0; });
}
