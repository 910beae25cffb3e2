// threading.h - reusable worker threads that run one procedure per Start, pausing in between.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <vector>

#include "buffers/errors.h"
#include "buffers/thread_start.h"
#include "platform/platform.h"
#include "platform/sync.h"

using TProcedure = std::function<void()>;

enum TThreadStatus : int32_t { tsReady = 0, tsRunning = 1, tsPaused = 2, tsTerminated = 3 };

// Owned and driven by one thread (Perform, Start, Wait, destruction); the worker thread runs the
// procedures. A failure that escapes a procedure ends that run; the next Wait (or a Start) on the
// owner's thread rethrows it, so it reaches the pipeline as an uncaught failure would.
class TTask {
 public:
  static constexpr size_t STACK_SIZE = 4194304;

  TTask();
  ~TTask();
  TTask(const TTask&) = delete;
  TTask& operator=(const TTask&) = delete;

  void Perform(TProcedure Proc);
  void Start();
  void Wait();
  TThreadStatus Status() const { return FStatus.load(std::memory_order_acquire); }

 private:
  static void ThreadMain(void* ASelf);
  void Execute();

  // Waits, with FLock held, until the task is not running; returns the status then seen.
  TThreadStatus WaitWhileRunning(platform::TUniqueLock& ALock);
  // With FLock held and the task not running: rethrows the failure of the last run, once.
  void RethrowFailure();

  platform::TLock FLock;
  platform::TCondition FChanged;  // notified on every change of FStatus
  std::atomic<TThreadStatus> FStatus{tsReady};
  TProcedure FProc;
  std::exception_ptr FFailure;
  platform::ThreadHandle FThread;
  bool FThreadStarted = false;
};

// Waits for each task in index order; rethrows the first failure met.
void WaitForAll(const std::vector<TTask*>& Tasks);
// The same over a list written in place: nothing is allocated, so that waiting can never fail before
// every task has been waited for (a failure there would leave a task running on state that goes).
void WaitForAll(std::initializer_list<TTask*> Tasks);
