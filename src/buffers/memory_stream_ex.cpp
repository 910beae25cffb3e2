// memory_stream_ex.cpp - the bounded memory stream.
#include "buffers/memory_stream_ex.h"

#include <cstring>

int32_t TCustomMemoryStreamEx::Read(void* Buffer, int32_t Count) {
  // A position at or past the end reads nothing, and a negative one must not reach the pointer
  // arithmetic below.
  if (FPosition < 0 || Count < 0 || FSize - FPosition <= 0) return 0;
  // With size 10, position 8 and Count 5, 13 is not below 10, so n is 2.
  int64_t n = (FPosition + Count < FSize) ? Count : FSize - FPosition;
  std::memcpy(Buffer, FMemory + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return static_cast<int32_t>(n);
}

int64_t TCustomMemoryStreamEx::Seek(int64_t Offset, TSeekOrigin Origin) {
  FPosition = SeekTarget(FPosition, FSize, Offset, Origin);
  return FPosition;
}

TMemoryStreamEx::TMemoryStreamEx(uint8_t* AMemory, int64_t AMaxSize) : FMaxSize(AMaxSize) {
  SetPointer(AMemory, 0);
  FPosition = 0;
}

int32_t TMemoryStreamEx::Write(const void* Buffer, int32_t Count) {
  int64_t n = Count;
  // A position beyond the capacity makes n negative, which the next line turns into 0 bytes
  // written.
  if (FPosition + Count > FMaxSize) n = FMaxSize - FPosition;
  if (FPosition < 0 || n < 0) return 0;
  std::memcpy(FMemory + FPosition, Buffer, static_cast<size_t>(n));
  FPosition += n;
  // Overwriting inside the stream leaves its size alone.
  if (FPosition > FSize) FSize = FPosition;
  return static_cast<int32_t>(n);
}

void TMemoryStreamEx::SetSize(int64_t NewSize) {
  int64_t remembered = FPosition;
  if (NewSize <= FMaxSize) FSize = NewSize;
  // Must follow the size change, since soEnd is measured from FSize.
  if (remembered > NewSize) Seek(0, soEnd);
}
