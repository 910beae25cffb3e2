// trial_runner.cpp - size discovery's helper trials on encode's workers.
#include "encoder/trial_runner.h"

#include <new>
#include <utility>

#include "runtime/errors.h"

namespace {

class TPooledTrialBuffer final : public TTrialBuffer {
 public:
  explicit TPooledTrialBuffer(TPoolBuffer ABuffer) : FBuffer(std::move(ABuffer)) {}
  uint8_t* Data() override { return FBuffer.Data(); }

 private:
  TPoolBuffer FBuffer;
};

class TSharedTrialHelpers final : public TTrialHelpers {
 public:
  explicit TSharedTrialHelpers(std::shared_ptr<TSharedWork> AWork) : FWork(std::move(AWork)) {}
  ~TSharedTrialHelpers() override { Close(); }
  void Close() override { FWork->Close(); }

 private:
  std::shared_ptr<TSharedWork> FWork;
};

}  // namespace

std::unique_ptr<TTrialBuffer> TQueueTrialRunner::TryTake(int64_t ABytes) {
  if (FPool == nullptr) return nullptr;
  TPoolBuffer buffer = FPool->TryTake(ABytes);
  if (!buffer) return nullptr;
  // The buffer's holder is memory as much as the buffer is: failing to make it fails the same way.
  auto* held = new (std::nothrow) TPooledTrialBuffer(std::move(buffer));
  if (held == nullptr) throw EOutOfMemory(Msg::TAKING_WORK_BUFFER);
  return std::unique_ptr<TTrialBuffer>(held);
}

std::unique_ptr<TTrialHelpers> TQueueTrialRunner::Offer(int32_t ACount, std::function<void()> ABody) {
  auto work = std::make_shared<TSharedWork>([body = std::move(ABody)](bool) { body(); });
  // Made before the jobs are posted, so that a failure to post closes those already queued.
  auto helpers = std::make_unique<TSharedTrialHelpers>(work);
  if (FQueue != nullptr) work->Offer(*FQueue, FPriority, ACount);
  return helpers;
}
