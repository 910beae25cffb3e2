// counting_stream.h - a stream that counts the bytes moved through it: around another stream, for the
// progress line, or alone as a sink that takes every write and keeps only its length.
#pragma once

#include <atomic>
#include <cstdint>

#include "buffers/stream.h"

// Adds the bytes that each Read or Write moved to ACount (relaxed, for a reader on another thread).
// Around a stream it passes every call through; as a sink it reads nothing, takes every write whole
// and has no position. Used by one thread at a time, as the stream it wraps.
class TCountingStream : public TStream {
 public:
  TCountingStream(TStream& AStream, std::atomic<int64_t>& ACount) : FStream(&AStream), FCount(ACount) {}
  explicit TCountingStream(std::atomic<int64_t>& ACount) : FStream(nullptr), FCount(ACount) {}
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override;
  void SetSize(int64_t NewSize) override;

 protected:
  const char* ClassName() const override { return "TCountingStream"; }

 private:
  TStream* const FStream;  // null for the sink
  std::atomic<int64_t>& FCount;
};
