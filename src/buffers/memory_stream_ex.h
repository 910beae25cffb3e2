// memory_stream_ex.h - a stream over memory owned elsewhere, with a fixed capacity. It never
// allocates, grows, moves or frees memory; requests outside its range are clipped, never refused.
#pragma once

#include "buffers/stream.h"

// Reading, seeking and the size; no writing.
class TCustomMemoryStreamEx : public TStream {
 public:
  int32_t Read(void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override { return FSize; }
  uint8_t* Memory() const { return FMemory; }

 protected:
  void SetPointer(uint8_t* Ptr, int64_t ASize) {
    FMemory = Ptr;
    FSize = ASize;
  }
  const char* ClassName() const override { return "TCustomMemoryStreamEx"; }

  uint8_t* FMemory = nullptr;
  int64_t FSize = 0;
  int64_t FPosition = 0;
};

// Adds writes and size changes, both bounded by FMaxSize. A new stream is empty, whatever the memory
// holds. REQUIRES: AMaxSize bytes at AMemory stay valid for the stream's whole life.
class TMemoryStreamEx : public TCustomMemoryStreamEx {
 public:
  TMemoryStreamEx(uint8_t* AMemory, int64_t AMaxSize);
  int32_t Write(const void* Buffer, int32_t Count) override;
  // A size above the capacity is ignored; a position beyond the new size moves to the end.
  void SetSize(int64_t NewSize) override;

 protected:
  const char* ClassName() const override { return "TMemoryStreamEx"; }

 private:
  int64_t FMaxSize;
};
