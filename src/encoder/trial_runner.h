// trial_runner.h - the runner of size discovery's helper trials: encode's workers, its pool of work
// buffers and the run's cancel flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "codec/size_discovery.h"
#include "tasks/buffer_pool.h"
#include "tasks/work_queue.h"

// Offers helper jobs on AQueue at APriority, at most AHelpers per phase, each in a buffer taken from
// APool without waiting. ACancel, when given, is the run's cancel flag, read with relaxed ordering
// (it only stops further trials). Queue, pool and flag must outlive the runner, and every helper job
// posted stays queued until a worker takes it (and then does nothing when its phase is closed).
class TQueueTrialRunner final : public TTrialRunner {
 public:
  TQueueTrialRunner(TWorkQueue& AQueue, TBufferPool& APool, uint64_t APriority, int32_t AHelpers,
                    const std::atomic<bool>* ACancel = nullptr)
      : FQueue(&AQueue), FPool(&APool), FPriority(APriority), FHelpers(AHelpers), FCancel(ACancel) {}
  // No helpers: every trial on the calling thread, which stops when ACancel is set.
  explicit TQueueTrialRunner(const std::atomic<bool>* ACancel) : FCancel(ACancel) {}

  int32_t Helpers() const override { return FQueue == nullptr ? 0 : FHelpers; }
  bool Cancelled() const override { return FCancel != nullptr && FCancel->load(std::memory_order_relaxed); }
  std::unique_ptr<TTrialBuffer> TryTake(int64_t ABytes) override;
  std::unique_ptr<TTrialHelpers> Offer(int32_t ACount, std::function<void()> ABody) override;

 private:
  TWorkQueue* FQueue = nullptr;
  TBufferPool* FPool = nullptr;
  uint64_t FPriority = 0;
  int32_t FHelpers = 0;
  const std::atomic<bool>* FCancel = nullptr;
};
