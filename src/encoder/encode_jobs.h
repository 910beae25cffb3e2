// encode_jobs.h - the jobs that encode hands to its workers for one window, counted until they have
// run, so that the window is never left (or its memory reused) while one of them may still touch it.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "platform/platform.h"
#include "platform/sync.h"
#include "runtime/phase_clock.h"
#include "tasks/wakeup.h"
#include "tasks/work_queue.h"

// Owned by the encoding thread, which alone waits; jobs may post more jobs of their window. A job
// that fails (out of memory, or a failure of the library that nothing contains) cancels the jobs not
// yet started and keeps its failure for RethrowFailure; a cancelled job does not run. Every change (a job
// ended) signals AWake, the one event the encoding thread waits on. A job counts as run only once nothing of
// it is left: what it captured is destroyed and AWake signalled before its count goes, so that once the count
// is 0 the jobs, AWake and all the jobs held may go, even while the queue's workers still run.
class TEncodeJobs {
 public:
  // AClock, when given, is charged with each job's processor time under the phase it is posted with.
  TEncodeJobs(TWorkQueue& AQueue, TWakeup& AWake, TPhaseClock* AClock = nullptr)
      : FQueue(AQueue), FWake(AWake), FClock(AClock) {}
  // Jobs counted apart from AOther's, on its queue, wake-up and clock.
  struct TBeside {};
  TEncodeJobs(TBeside, const TEncodeJobs& AOther) : TEncodeJobs(AOther.FQueue, AOther.FWake, AOther.FClock) {}

  // Counts the job first and takes the count back when it cannot be queued (the failure then
  // passes on), so that a count never waits for a job that does not exist. APhase is what the job's
  // processor time is charged to: the recorder's jobs are compress tries.
  void Post(uint64_t APriority, std::function<void()> AJob, TPhase APhase = TPhase::Verification) {
    std::function<void()> counted([this, APhase, job = std::move(AJob)]() mutable {
      TPhaseScope charged(FClock, APhase);
      RunCounted(job, APhase);
    });
    {
      platform::TLockGuard hold(FLock);
      FRunning++;
    }
    try {
      FQueue.Post(APriority, std::move(counted));
    } catch (...) {
      {
        platform::TLockGuard hold(FLock);
        FRunning--;
      }
      FWake.Signal();
      throw;
    }
  }

  // The most helpers queued and not yet started at once, per worker.
  static constexpr int64_t HELPERS_PER_THREAD = 4;
  // A job that is not counted, so it must not touch a window's memory unless the job that posted it
  // waits for it: a helper of a job under way, queued with APriority among the other jobs. Any thread.
  // Its processor time is charged to verification. False, and not queued, while HELPERS_PER_THREAD
  // helpers per worker wait to start: a helper only ever shares work that its poster makes anyway,
  // so the queue holds a bounded number of them.
  bool PostHelper(uint64_t APriority, std::function<void()> AJob) {
    if (FHelpersQueued->fetch_add(1) >= HELPERS_PER_THREAD * FQueue.Threads()) {
      FHelpersQueued->fetch_sub(1);
      return false;
    }
    try {
      // The count outlives this object: a helper may start after its poster's jobs have gone.
      FQueue.Post(APriority, [queued = FHelpersQueued, clock = FClock, job = std::move(AJob)] {
        queued->fetch_sub(1);
        TPhaseScope charged(clock, TPhase::Verification);
        job();
      });
    } catch (...) {
      FHelpersQueued->fetch_sub(1);
      throw;
    }
    return true;
  }
  int32_t Threads() const { return FQueue.Threads(); }

  // Returns once every posted job has run (or been skipped); what they wrote is then visible.
  void WaitIdle() {
    for (;;) {
      const uint64_t seen = FWake.Seen();
      {
        platform::TLockGuard hold(FLock);
        if (FRunning == 0) return;
      }
      FWake.WaitPast(seen);
    }
  }

  // Returns once ADone() holds or every posted job has run (or been skipped); ADone is called on this
  // thread after each change.
  template <class TDone>
  void WaitUntil(TDone ADone) {
    for (;;) {
      const uint64_t seen = FWake.Seen();
      if (ADone()) return;
      {
        platform::TLockGuard hold(FLock);
        if (FRunning == 0) return;
      }
      FWake.WaitPast(seen);
    }
  }

  // True when every posted job has run (or been skipped).
  bool Idle() {
    platform::TLockGuard hold(FLock);
    return FRunning == 0;
  }

  void RethrowFailure() {
    std::exception_ptr failure;
    {
      platform::TLockGuard hold(FLock);
      failure = FFailure;
    }
    if (failure) std::rethrow_exception(failure);
  }

  // The run is failing: jobs not started yet are skipped, and searches stop between trials.
  void Cancel() { FCancel.store(true); }
  const std::atomic<bool>* CancelFlag() const { return &FCancel; }

 private:
  void RunCounted(std::function<void()>& AJob, TPhase APhase) {
    std::exception_ptr failure;
    if (!FCancel.load()) {
      const int64_t start = FClock != nullptr ? platform::thread_processor_ns() : 0;
      try {
        AJob();
      } catch (...) {
        failure = std::current_exception();
      }
      // Before the count goes down: whoever sees the job ended sees it noted.
      if (FClock != nullptr) FClock->NoteJob(APhase, platform::thread_processor_ns() - start);
    }
    AJob = nullptr;  // what the job captured goes before its count
    platform::TLockGuard hold(FLock);
    if (failure && !FFailure) FFailure = failure;
    if (failure) FCancel.store(true);
    FRunning--;
    // Before the lock goes: the owner sees the count fall only after this job's last touch of AWake.
    FWake.Signal();
  }

  TWorkQueue& FQueue;
  TWakeup& FWake;
  TPhaseClock* const FClock;
  std::atomic<bool> FCancel{false};
  // Helpers queued and not yet started.
  std::shared_ptr<std::atomic<int64_t>> FHelpersQueued = std::make_shared<std::atomic<int64_t>>(0);
  platform::TLock FLock;
  int64_t FRunning = 0;  // posted and not yet run (under FLock)
  std::exception_ptr FFailure;
};
