// threading.cpp - the task threads: one worker thread per task, one procedure run per Start; idle
// workers and waiting owners sleep on the task's condition until the status they wait for is set.
#include "tasks/threading.h"

#include <cassert>
#include <utility>

// Shared state of a task and who touches it:
//  FStatus  - changed only with FLock held, each change followed by a notify of FChanged: by the owner
//             (Start: tsRunning; destruction: tsTerminated) and by the worker (tsRunning -> tsPaused at
//             the end of a run, never over tsTerminated). Status() reads it without the lock (acquire).
//  FProc    - written by the owner only while the task is not running (Perform waits for that), before
//             it sets tsRunning; read by the worker only between seeing tsRunning and setting tsPaused.
//  FFailure - written by the worker during a run, before it sets tsPaused; read and cleared by the
//             owner only after it has seen, under the lock, that the task is not running.
//  FThread, FThreadStarted - the owner's alone; creating and joining the thread order everything
//             else between the two threads.

TTask::TTask() = default;

TTask::~TTask() {
  // A paused worker wakes and ends; a running one ends after its current run, since the end of a run
  // does not replace tsTerminated. An unreported failure is dropped: destruction never throws.
  {
    platform::TLockGuard lock(FLock);
    FStatus.store(tsTerminated, std::memory_order_release);
    FChanged.NotifyAll();
  }
  if (FThreadStarted) platform::join_thread(FThread);
}

TThreadStatus TTask::WaitWhileRunning([[maybe_unused]] platform::TUniqueLock& ALock) {
  assert(ALock.owns_lock());
  while (FStatus.load(std::memory_order_relaxed) == tsRunning) FChanged.Wait(ALock);
  return FStatus.load(std::memory_order_relaxed);
}

void TTask::Perform(TProcedure Proc) {
  // A run that is still going keeps the procedure it started with.
  platform::TUniqueLock lock(FLock);
  WaitWhileRunning(lock);
  FProc = std::move(Proc);
}

void TTask::Start() {
  platform::TUniqueLock lock(FLock);
  const TThreadStatus status = WaitWhileRunning(lock);
  // The failure of the previous run is reported instead of starting another one.
  RethrowFailure();
  assert(status == tsReady || status == tsPaused);
  // The status is running before the worker can finish a run, so its tsPaused is never overwritten.
  FStatus.store(tsRunning, std::memory_order_release);
  FChanged.NotifyAll();
  if (status == tsReady) {
    lock.unlock();
    try {
      FThread = StartThread(STACK_SIZE, &TTask::ThreadMain, this);
    } catch (...) {
      lock.lock();
      FStatus.store(tsReady, std::memory_order_release);
      throw;
    }
    FThreadStarted = true;
  }
}

void TTask::Wait() {
  platform::TUniqueLock lock(FLock);
  WaitWhileRunning(lock);
  RethrowFailure();
}

void TTask::RethrowFailure() {
  if (FFailure) std::rethrow_exception(std::exchange(FFailure, nullptr));
}

void TTask::ThreadMain(void* ASelf) { static_cast<TTask*>(ASelf)->Execute(); }

void TTask::Execute() {
  for (;;) {
    {
      // Only Start (tsRunning) or destruction (tsTerminated) ends the pause.
      platform::TUniqueLock lock(FLock);
      while (FStatus.load(std::memory_order_relaxed) == tsPaused) FChanged.Wait(lock);
      if (FStatus.load(std::memory_order_relaxed) == tsTerminated) return;
    }
    try {
      FProc();
    } catch (...) {
      FFailure = std::current_exception();
    }
    platform::TLockGuard lock(FLock);
    if (FStatus.load(std::memory_order_relaxed) == tsTerminated) return;  // destroyed during the run
    FStatus.store(tsPaused, std::memory_order_release);
    FChanged.NotifyAll();
  }
}

namespace {
template <class TTasks>
void WaitForEach(const TTasks& Tasks) {
  // Every task is waited for, even after a failure, so that none is still running when this returns.
  // The failures of later tasks are reported no further.
  std::exception_ptr first_failure;
  for (TTask* task : Tasks) {
    try {
      task->Wait();
    } catch (...) {
      if (!first_failure) first_failure = std::current_exception();
    }
  }
  if (first_failure) std::rethrow_exception(first_failure);
}
}  // namespace

void WaitForAll(const std::vector<TTask*>& Tasks) { WaitForEach(Tasks); }
void WaitForAll(std::initializer_list<TTask*> Tasks) { WaitForEach(Tasks); }
