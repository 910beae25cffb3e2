// threading.h - worker tasks: a thread that runs one procedure, started by its owner, and the wait
// for a set of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "platform/platform.h"
#include "platform/sync.h"

using TProcedure = std::function<void()>;

// tsReady until Start, tsRunning while the procedure runs, tsPaused once it has returned: the run has
// finished, and its thread ends with it (a task runs at most once).
enum TThreadStatus : int32_t { tsReady = 0, tsRunning = 1, tsPaused = 2 };

// Owned and driven by one thread: Perform, Start, Wait and destruction are called by the owner only,
// in that order. Perform sets the procedure and comes before Start; Start runs it once, on a thread of
// the task's own, and is called at most once; Wait may come any number of times, also when Start was
// never called or failed. Destruction waits for a run in progress to finish. A failure that escapes the
// procedure ends the run; the next Wait rethrows it, once, so that it reaches the pipeline as an uncaught
// failure would.
class TTask {
 public:
  // Each task's stack, and each of the work queue's workers' (work_queue.h).
  static constexpr size_t STACK_SIZE = 4194304;

  TTask();
  ~TTask();
  TTask(const TTask&) = delete;
  TTask& operator=(const TTask&) = delete;

  void Perform(TProcedure Proc);
  // Fails, with nothing run, when the thread cannot be started; the task is then as before.
  void Start();
  // Returns once the task is not running: at once when it was never started, otherwise when the run
  // has finished.
  void Wait();

 private:
  static void ThreadMain(void* ASelf);
  void Execute();

  platform::TLock FLock;
  platform::TCondition FChanged;  // notified when the run finishes
  TThreadStatus FStatus = tsReady;
  TProcedure FProc;
  std::exception_ptr FFailure;
  platform::ThreadHandle FThread;
  bool FThreadStarted = false;
};

// Waits for each task in index order, every one of them even after a failure; then rethrows the first
// failure met. Allocates nothing, so that it cannot fail before every task has been waited for (a
// failure there would leave a task running on state that goes).
void WaitForAll(const std::vector<TTask*>& Tasks);
