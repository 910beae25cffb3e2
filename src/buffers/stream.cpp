// stream.cpp - the shared stream type, the handle streams and the growable memory stream.
#include "buffers/stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

int32_t TStream::Write(const void*, int32_t) { throw EStreamError(Msg::WritingNotSupported(ClassName())); }

// The answer of a stream that cannot seek: GetPosition and GetSize then return -1 as well, unless
// overridden.
int64_t TStream::Seek(int64_t, TSeekOrigin) { return -1; }

int64_t TStream::GetSize() {
  int64_t position = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  // The seek to the end has moved the stream, so the position read first is put back before the
  // size is returned.
  Seek(position, soBeginning);
  return size;
}

void TStream::SetSize(int64_t) {}

void TStream::ReadBuffer(void* Buffer, int32_t Count) {
  auto* target = static_cast<uint8_t*>(Buffer);
  int32_t done = 0;
  while (done < Count) {
    int32_t n = Read(target + done, Count - done);
    // A call that moves nothing must end the loop, which would otherwise repeat it without end. A
    // Count of 0 or less never gets here.
    if (n <= 0) throw EInputEnded();
    done += n;
  }
}

void TStream::WriteBuffer(const void* Buffer, int32_t Count) {
  auto* source = static_cast<const uint8_t*>(Buffer);
  int32_t done = 0;
  while (done < Count) {
    int32_t n = Write(source + done, Count - done);
    if (n <= 0) throw EStreamError(Msg::STREAM_WRITE_ERROR);
    done += n;
  }
}

void TStream::CopyFrom(TStream& Source, int64_t Count) {
  constexpr int64_t MAX_PIECE = 131072;
  if (Count <= 0) return;
  // One piece serves every round, and a small copy allocates only its own size. 300,000 bytes go
  // as 131,072, 131,072 and 37,856.
  std::unique_ptr<uint8_t[]> piece(new uint8_t[static_cast<size_t>(std::min(Count, MAX_PIECE))]);
  while (Count > 0) {
    auto n = static_cast<int32_t>(std::min(Count, MAX_PIECE));
    // When Source ends early this throws, and the pieces before it have already been written.
    Source.ReadBuffer(piece.get(), n);
    WriteBuffer(piece.get(), n);
    Count -= n;
  }
}

int32_t THandleStream::Read(void* Buffer, int32_t Count) {
  const int32_t n = platform::read_handle(FHandle, Buffer, Count);
  if (n == platform::READ_FAILED) throw EStreamError(Msg::StreamReadError(platform::last_io_error()));
  return n;
}

int32_t THandleStream::Write(const void* Buffer, int32_t Count) {
  const int32_t n = platform::write_handle(FHandle, Buffer, Count);
  // Writing 0 bytes when some were asked for counts as a failure too; only an empty request may
  // return 0.
  if (n <= 0 && Count > 0) throw EStreamError(Msg::StreamWriteError(platform::last_io_error()));
  return n;
}

TMemoryStream::~TMemoryStream() { std::free(FMemory); }

void TMemoryStream::Reserve(int64_t ACapacity) {
  if (ACapacity <= FCapacity) return;
  if (static_cast<uint64_t>(ACapacity) > SIZE_MAX / 2) throw EOutOfMemory(Msg::EXPANDING_MEMORY_STREAM);
  // The result goes to a local first: when realloc fails the old block is still valid, and FMemory
  // must go on owning it.
  void* grown = std::realloc(FMemory, static_cast<size_t>(ACapacity));
  if (grown == nullptr) throw EOutOfMemory(Msg::EXPANDING_MEMORY_STREAM);
  FMemory = static_cast<uint8_t*>(grown);
  FCapacity = ACapacity;
}

int32_t TMemoryStream::Read(void* Buffer, int32_t Count) {
  // Seek does not clamp, so the position may be negative or past the end; both read as the end of
  // input.
  if (Count <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
  int64_t n = std::min<int64_t>(Count, FSize - FPosition);
  std::memcpy(Buffer, FMemory + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return static_cast<int32_t>(n);
}

int32_t TMemoryStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0 || FPosition < 0) return 0;
  int64_t end = FPosition + Count;
  if (end > FCapacity) {
    // Appends grow by half again, so a stream filled piece by piece moves its memory rarely.
    int64_t grown = std::max(end, FCapacity + FCapacity / 2);
    // Rounds up to a multiple of 65,536. With a full capacity of 65,536, one more byte asks for
    // 98,304 (half again) and gets 131,072.
    grown = (grown + 65535) & ~int64_t{65535};
    Reserve(grown);
  }
  std::memcpy(FMemory + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition = end;
  // Overwriting bytes inside the stream leaves its size alone; only a write that ends past it
  // extends it.
  if (FPosition > FSize) FSize = FPosition;
  return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  FPosition = SeekTarget(FPosition, FSize, Offset, Origin);
  return FPosition;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) NewSize = 0;
  // Reserves exactly what is asked, without the rounding of Write. A smaller size keeps the
  // memory, as Reserve never shrinks.
  Reserve(NewSize);
  FSize = NewSize;
  if (FPosition > NewSize) FPosition = NewSize;
}
