// counting_stream.cpp - the counting stream and sink.
#include "buffers/counting_stream.h"

// Counts what the wrapped stream reports, not what was asked: a read of 100 that returns 60 adds
// 60, and one that throws adds nothing.
int32_t TCountingStream::Read(void* Buffer, int32_t Count) {
  const int32_t moved = FStream != nullptr ? FStream->Read(Buffer, Count) : 0;
  if (moved > 0) FCount.fetch_add(moved, std::memory_order_relaxed);
  return moved;
}

int32_t TCountingStream::Write(const void* Buffer, int32_t Count) {
  // The sink reports a negative Count as 0 bytes moved.
  const int32_t moved = FStream != nullptr ? FStream->Write(Buffer, Count) : (Count > 0 ? Count : 0);
  if (moved > 0) FCount.fetch_add(moved, std::memory_order_relaxed);
  return moved;
}

int64_t TCountingStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  return FStream != nullptr ? FStream->Seek(Offset, Origin) : TStream::Seek(Offset, Origin);
}

int64_t TCountingStream::GetSize() { return FStream != nullptr ? FStream->GetSize() : TStream::GetSize(); }

void TCountingStream::SetSize(int64_t NewSize) {
  // A sink ignores the new size, whereas Seek and GetSize fall back to TStream.
  if (FStream != nullptr) FStream->SetSize(NewSize);
}
