// work_queue.h - a pool of worker threads that run short jobs in order of priority, with event-driven
// waits: a worker sleeps until a job is posted, and a job costs microseconds to hand over.
#pragma once

#include "platform/sync.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <queue>
#include <vector>

#include "platform/platform.h"
#include "runtime/phase_clock.h"
#include "tasks/threading.h"

class TWorkQueue {
 public:
  // Each worker's stack: that of every worker task, since both run the library's calls.
  static constexpr size_t STACK_SIZE = TTask::STACK_SIZE;

  // With AClock, the time the workers wait for a job is added to its idle time (a job charges its
  // processor time to a phase itself).
  explicit TWorkQueue(int32_t AThreads, TPhaseClock* AClock = nullptr);
  // Runs every job still queued, then stops the threads.
  ~TWorkQueue();
  TWorkQueue(const TWorkQueue&) = delete;
  TWorkQueue& operator=(const TWorkQueue&) = delete;

  int32_t Threads() const { return static_cast<int32_t>(FThreads.size()); }
  // Jobs with a lower priority value run first; jobs of equal priority in the order posted. A failure
  // that escapes a job is kept and rethrown by the next RethrowFailure.
  void Post(uint64_t APriority, std::function<void()> AJob);
  // Rethrows the first failure that escaped a job, if any (owner's thread).
  void RethrowFailure();

  // Tests only: called on the worker before every job, so that a test can delay jobs at random and
  // shake out orders of completion that a quiet machine never shows. Null in normal runs.
  static std::atomic<void (*)()> JobDelayForTesting;

 private:
  struct TJob {
    uint64_t Priority;
    uint64_t Order;
    std::function<void()> Run;
  };
  struct TLater {
    bool operator()(const TJob& a, const TJob& b) const {
      return a.Priority != b.Priority ? a.Priority > b.Priority : a.Order > b.Order;
    }
  };
  static void ThreadMain(void* ASelf);
  void Work();

  // Shared with the workers, all under FLock: FJobs and FPosted (Post adds, workers take), FStopping
  // (set once by the owner, through StopAndJoin, when the pool stops), FFailure (the first worker whose
  // job fails sets it; RethrowFailure reads it). FWake is notified on each job posted and on stopping.
  // FThreads is the owner's alone; FClock is set before the threads start.
  TPhaseClock* const FClock;
  platform::TLock FLock;
  platform::TCondition FWake;
  std::priority_queue<TJob, std::vector<TJob>, TLater> FJobs;
  uint64_t FPosted = 0;
  bool FStopping = false;
  std::exception_ptr FFailure;
  std::vector<platform::ThreadHandle> FThreads;
};

// Work that several workers do together: the one who starts it runs it (as its leader) and offers it
// to idle workers as helper jobs. A helper that arrives after the leader has closed it does nothing.
// Close returns once no helper runs it any more; the helper jobs not yet taken stay queued until a
// worker takes them (and then does nothing), each holding the shared work alive until then. A
// helper's processor time is charged to the phase open where the work was offered.
class TSharedWork : public std::enable_shared_from_this<TSharedWork> {
 public:
  explicit TSharedWork(std::function<void(bool ALeader)> ABody) : FBody(std::move(ABody)) {}
  // Posts ACount helper jobs at APriority.
  void Offer(TWorkQueue& AQueue, uint64_t APriority, int32_t ACount);
  void Close();

 private:
  void Help();

  std::function<void(bool)> FBody;
  TPhaseClock* FClock = nullptr;  // set by Offer, before any helper job exists
  TPhase FPhase = TPhase::Scan;
  platform::TLock FLock;
  platform::TCondition FIdle;
  int32_t FActive = 0;
  bool FClosed = false;
};
