// threading.cpp - the worker tasks: one thread per task, which runs the task's procedure once; a
// waiting owner sleeps on the task's condition until the run has finished.
#include "tasks/threading.h"

#include <cassert>
#include <utility>

#include "runtime/thread_start.h"

// Shared state of a task and who touches it:
//  FStatus  - tsReady until Start; Start sets tsRunning before the thread exists, so the worker's
//             tsPaused at the end of the run can never be overwritten by it. The worker sets tsPaused
//             with FLock held and notifies FChanged; Wait reads it with FLock held.
//  FProc    - written by the owner before Start; read by the worker only, after it was started:
//             starting the thread orders the write before the read.
//  FFailure - written by the worker during the run, before it sets tsPaused; read and cleared by the
//             owner only after it has seen tsPaused under FLock.
//  FThread, FThreadStarted - the owner's alone; joining the thread orders the end of the run before
//             the task's memory goes.

TTask::TTask() = default;

TTask::~TTask() {
  // An unreported failure is dropped: destruction never throws.
  if (FThreadStarted) platform::join_thread(FThread);
}

void TTask::Perform(TProcedure Proc) {
  assert(!FThreadStarted);
  FProc = std::move(Proc);
}

void TTask::Start() {
  assert(!FThreadStarted);
  FStatus = tsRunning;
  try {
    FThread = StartThread(STACK_SIZE, &TTask::ThreadMain, this);
  } catch (...) {
    FStatus = tsReady;
    throw;
  }
  FThreadStarted = true;
}

void TTask::Wait() {
  platform::TUniqueLock lock(FLock);
  FChanged.Wait(lock, [this] { return FStatus != tsRunning; });
  if (FFailure) std::rethrow_exception(std::exchange(FFailure, nullptr));
}

void TTask::ThreadMain(void* ASelf) { static_cast<TTask*>(ASelf)->Execute(); }

void TTask::Execute() {
  try {
    FProc();
  } catch (...) {
    FFailure = std::current_exception();
  }
  platform::TLockGuard lock(FLock);
  FStatus = tsPaused;
  FChanged.NotifyAll();
}

void WaitForAll(const std::vector<TTask*>& Tasks) {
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
