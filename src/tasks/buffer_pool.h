// buffer_pool.h - the memory that size discovery and verification work in, within a fixed limit.
// Buffers are reused: one that is given back stays allocated (and counted) until a request that
// does not fit next to it makes room.
#pragma once

#include "platform/sync.h"

#include <cstdint>
#include <memory>
#include <vector>

class TBufferPool;
class TWakeup;

// A buffer taken from the pool; it goes back when released or destroyed.
class TPoolBuffer {
 public:
  TPoolBuffer() = default;
  TPoolBuffer(TPoolBuffer&& AOther) noexcept { *this = std::move(AOther); }
  TPoolBuffer& operator=(TPoolBuffer&& AOther) noexcept;
  ~TPoolBuffer() { Release(); }
  uint8_t* Data() const { return FData; }
  int64_t Size() const { return FSize; }
  explicit operator bool() const { return FData != nullptr; }
  void Release();

 private:
  friend class TBufferPool;
  TBufferPool* FPool = nullptr;
  uint8_t* FData = nullptr;
  int64_t FSize = 0;
};

class TBufferPool {
 public:
  // AOnGive, when given, is signalled after every buffer that comes back, so that a thread that waits
  // for room beside other work (not in Take) learns of it.
  explicit TBufferPool(int64_t ALimit, TWakeup* AOnGive = nullptr) : FLimit(ALimit), FOnGive(AOnGive) {}
  ~TBufferPool();
  TBufferPool(const TBufferPool&) = delete;
  TBufferPool& operator=(const TBufferPool&) = delete;

  // Every buffer has this many bytes beyond its Size(), not counted against the limit: the slack that
  // the codec library's calls guard after the buffers they write to.
  static constexpr int64_t SLACK = 64;

  // What a request of ASize bytes counts against the limit, and the size of the buffer it gets:
  // ASize rounded up to the grain, or the limit itself when that is less and ASize is within it.
  int64_t Counted(int64_t ASize) const;
  // Whether a request of ASize bytes can ever be had: whether it fits the empty pool. Every request
  // up to the limit does. Whoever decides that a request is worth making asks this, so that no
  // request is admitted that the pool can never grant.
  bool Fits(int64_t ASize) const { return Counted(ASize) <= FLimit; }
  // A buffer of at least ASize bytes, or an empty one when ASize does not fit now beside the buffers
  // in use with AHeadroom bytes still free beside it; sizes count as Counted rounds them. Never waits.
  // Fails with EOutOfMemory when the system refuses the memory.
  TPoolBuffer TryTake(int64_t ASize, int64_t AHeadroom = 0);
  // Blocks until ASize (as Counted rounds it) fits beside the buffers in use; fails with EOutOfMemory
  // when ASize does not fit the empty pool or the system refuses the memory.
  TPoolBuffer Take(int64_t ASize);
  // ASize rounded up to the grain: never less than what the request counts.
  static int64_t Rounded(int64_t ASize);
  // The most bytes ever allocated at once.
  int64_t Peak() const;

 private:
  friend class TPoolBuffer;
  struct TFree {
    uint8_t* Data;
    int64_t Size;
  };
  TPoolBuffer TakeLocked(int64_t ASize, int64_t AHeadroom);
  void Give(uint8_t* AData, int64_t ASize);

  const int64_t FLimit;
  TWakeup* const FOnGive;
  mutable platform::TLock FLock;
  platform::TCondition FFreed;
  int64_t FUsed = 0;    // bytes of the buffers handed out
  int64_t FCached = 0;  // bytes of the given-back buffers kept for reuse
  int64_t FPeak = 0;
  std::vector<TFree> FFree;
};
