// buffered_output.h - gathers small writes to another stream into few large ones.
#pragma once

#include <functional>
#include <memory>

#include "buffers/stream.h"

// Writes of less than 64 KiB are gathered (up to ACapacity bytes) and passed on in one piece; larger
// ones go straight through after what is gathered. Flush passes on what is gathered; the owner calls it at
// the end of a run and before it reports a failure, so that everything written before the failure is out.
// Used by one thread at a time (handing it to another thread needs a synchronising step).
class TBufferedOutput;

// Runs ARun and then flushes AGathered, a stream that holds back what is written to it; when ARun
// fails, AGathered is flushed before the failure is passed on (a failure of that flush is dropped: the
// first failure is the one to report). So what was written before a failure always goes out.
template <class TGathered, class TRun>
void RunThenFlush(TGathered& AGathered, TRun&& ARun) {
  try {
    ARun();
  } catch (...) {
    try {
      AGathered.Flush();
    } catch (...) {
    }
    throw;
  }
  AGathered.Flush();
}

// Runs ARun with a gathering stream over AOutput, flushed as RunThenFlush does.
void RunWithGatheredOutput(TStream& AOutput, const std::function<void(TStream&)>& ARun);

class TBufferedOutput : public TStream {
 public:
  explicit TBufferedOutput(TStream& ATarget, int32_t ACapacity = 1 << 20);
  int32_t Read(void*, int32_t) override { return 0; }
  // Takes all Count bytes, or fails with "Stream write error" when passing them on fails.
  int32_t Write(const void* Buffer, int32_t Count) override;
  void Flush();

 private:
  TStream& FTarget;
  std::unique_ptr<uint8_t[]> FBuffer;
  int32_t FCapacity;
  int32_t FFill = 0;
};
