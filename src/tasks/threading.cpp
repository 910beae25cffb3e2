// threading.cpp - the task threads: one worker thread per task, one procedure run per Start, idle
// workers and waiting owners polling the status every millisecond.
#include "tasks/threading.h"

#include <cassert>
#include <utility>

// Shared state of a task and who touches it:
//  FStatus  - written by the owner (Start: release store of tsRunning; destruction: tsTerminated) and by
//             the worker (compare-and-set tsRunning -> tsPaused with release). Every read acquires.
//  FProc    - written by the owner only while the task is not running (Perform waits for that),
//             before the release store of tsRunning; read by the worker only between its acquire
//             load of tsRunning and its release of tsPaused.
//  FFailure - written by the worker during a run, before the release of tsPaused; read and cleared
//             by the owner only after an acquire load has shown that the task is not running, and
//             never while the worker can be in a run (the next run starts with a release store).
//  FThread, FThreadStarted - the owner's alone; creating and joining the thread order everything
//             else between the two threads.

namespace {

constexpr uint32_t POLL_INTERVAL_MS = 1;

// Polls until the task is no longer running; returns the status then seen (acquired).
TThreadStatus wait_while_running(const TTask& Task) {
  TThreadStatus status = Task.Status();
  while (status == tsRunning) {
    platform::sleep_ms(POLL_INTERVAL_MS);
    status = Task.Status();
  }
  return status;
}

}  // namespace

TTask::TTask() = default;

TTask::~TTask() {
  // A paused worker leaves its poll loop and ends; a running one ends after its current run, since
  // the compare-and-set at the end of the run does not replace tsTerminated. An unreported failure
  // is dropped: destruction never throws.
  FStatus.store(tsTerminated, std::memory_order_release);
  if (FThreadStarted) platform::join_thread(FThread);
}

void TTask::Perform(TProcedure Proc) {
  // A run that is still going keeps the procedure it started with.
  wait_while_running(*this);
  FProc = std::move(Proc);
}

void TTask::Start() {
  TThreadStatus status = wait_while_running(*this);
  if (FFailure) {
    // The failure of the previous run is reported instead of starting another one.
    std::exception_ptr failure = std::exchange(FFailure, nullptr);
    std::rethrow_exception(failure);
  }
  assert(status == tsReady || status == tsPaused);
  // The status is running before the worker can finish a run, so its tsPaused is never overwritten.
  FStatus.store(tsRunning, std::memory_order_release);
  if (status == tsReady) {
    try {
      FThread = platform::create_thread(STACK_SIZE, &TTask::ThreadMain, this);
    } catch (...) {
      FStatus.store(tsReady, std::memory_order_release);
      throw;
    }
    FThreadStarted = true;
  }
}

void TTask::Wait() {
  wait_while_running(*this);
  if (FFailure) {
    std::exception_ptr failure = std::exchange(FFailure, nullptr);
    std::rethrow_exception(failure);
  }
}

void TTask::ThreadMain(void* ASelf) { static_cast<TTask*>(ASelf)->Execute(); }

void TTask::Execute() {
  for (;;) {
    // Only Start (tsRunning) or destruction (tsTerminated) ends the pause.
    if (FStatus.load(std::memory_order_acquire) == tsTerminated) return;
    try {
      FProc();
    } catch (...) {
      FFailure = std::current_exception();
    }
    TThreadStatus expected = tsRunning;
    if (!FStatus.compare_exchange_strong(expected, tsPaused, std::memory_order_release,
                                         std::memory_order_acquire))
      return;  // destroyed during the run
    while (FStatus.load(std::memory_order_acquire) == tsPaused) platform::sleep_ms(POLL_INTERVAL_MS);
  }
}

void WaitForAll(const std::vector<TTask*>& Tasks) {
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
