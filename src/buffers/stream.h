// stream.h - the byte stream type through which all input and output goes, the standard handle
// streams and the growable memory stream.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "runtime/errors.h"

enum TSeekOrigin : int32_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// The position a seek moves to, unclamped; any other origin value leaves the position as it is.
inline int64_t SeekTarget(int64_t APosition, int64_t ASize, int64_t AOffset, TSeekOrigin AOrigin) {
  switch (AOrigin) {
    case soBeginning: return AOffset;
    case soCurrent: return APosition + AOffset;
    case soEnd: return ASize + AOffset;
  }
  return APosition;
}

// Counts are signed 32-bit, positions and sizes signed 64-bit.
class TStream {
 public:
  virtual ~TStream() = default;

  // Move up to Count bytes and return how many moved; 0 means nothing (end of input, full target).
  virtual int32_t Read(void* Buffer, int32_t Count) = 0;
  virtual int32_t Write(const void* Buffer, int32_t Count);
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin);

  int64_t GetPosition() { return Seek(0, soCurrent); }
  void SetPosition(int64_t Pos) { Seek(Pos, soBeginning); }
  virtual int64_t GetSize();
  virtual void SetSize(int64_t NewSize);

  // Repeat Read/Write until Count bytes have moved; a call that moves nothing before that fails with
  // EInputEnded / "Stream write error".
  void ReadBuffer(void* Buffer, int32_t Count);
  void WriteBuffer(const void* Buffer, int32_t Count);
  // WriteBuffer for bytes that the caller keeps as they are until the stream has passed them on (a
  // stream that can hold on to them says how the caller learns that); such a stream may pass them on
  // from Buffer instead of from a copy.
  virtual void WriteLasting(const void* Buffer, int32_t Count) { WriteBuffer(Buffer, Count); }
  // Copies Count (> 0) bytes from Source in pieces of at most 131,072 bytes.
  void CopyFrom(TStream& Source, int64_t Count);

 protected:
  virtual const char* ClassName() const { return "TStream"; }
};

// A stream over one of the process's standard handles: raw reads and writes, no buffering. A read
// returns 0 only at the end of the input; a read that fails raises "Stream read error: " and the
// system's message, so that an I/O error is never taken for the end; a write that fails raises
// "Stream write error: " and the system's message. Does not close the handle.
class THandleStream : public TStream {
 public:
  explicit THandleStream(platform::FileHandle AHandle) : FHandle(AHandle) {}
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;

 protected:
  const char* ClassName() const override { return "THandleStream"; }

 private:
  platform::FileHandle FHandle;
};

// A stream over memory that it owns and grows; Memory() may move whenever it grows. Growing fails
// with "Out of memory while expanding memory stream". Contents of grown memory are not cleared.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  ~TMemoryStream() override;
  TMemoryStream(const TMemoryStream&) = delete;
  TMemoryStream& operator=(const TMemoryStream&) = delete;

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t NewSize) override;

  uint8_t* Memory() const { return FMemory; }

 protected:
  const char* ClassName() const override { return "TMemoryStream"; }

 private:
  void Reserve(int64_t ACapacity);

  uint8_t* FMemory = nullptr;
  int64_t FSize = 0;
  int64_t FPosition = 0;
  int64_t FCapacity = 0;
};
