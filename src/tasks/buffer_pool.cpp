// buffer_pool.cpp - the limited pool of work buffers.
#include "tasks/buffer_pool.h"

#include "runtime/errors.h"
#include "runtime/phase_clock.h"
#include "tasks/wakeup.h"

#include <algorithm>
#include <new>

namespace {
// Sizes are rounded up so that buffers of streams of about the same size can be reused.
constexpr int64_t GRAIN = 1 << 18;
}  // namespace

int64_t TBufferPool::Rounded(int64_t ASize) {
  return (std::max<int64_t>(ASize, 1) + GRAIN - 1) / GRAIN * GRAIN;
}

// A request within a limit that is not a multiple of the grain must still fit the empty pool: its
// rounding stops at the limit.
int64_t TBufferPool::Counted(int64_t ASize) const {
  return std::min(Rounded(ASize), std::max(ASize, FLimit));
}

TPoolBuffer& TPoolBuffer::operator=(TPoolBuffer&& AOther) noexcept {
  if (this != &AOther) {
    Release();
    FPool = AOther.FPool;
    FData = AOther.FData;
    FSize = AOther.FSize;
    AOther.FPool = nullptr;
    AOther.FData = nullptr;
    AOther.FSize = 0;
  }
  return *this;
}

void TPoolBuffer::Release() {
  if (FData != nullptr) FPool->Give(FData, FSize);
  FPool = nullptr;
  FData = nullptr;
  FSize = 0;
}

TBufferPool::~TBufferPool() {
  for (const TFree& f : FFree) ::operator delete(f.Data);
}

TPoolBuffer TBufferPool::TakeLocked(int64_t ASize, int64_t AHeadroom) {
  const int64_t size = Counted(ASize);
  TPoolBuffer buffer;
  if (FUsed + size + AHeadroom > FLimit) return buffer;
  // The smallest kept buffer that is large enough.
  size_t best = FFree.size();
  for (size_t i = 0; i < FFree.size(); i++)
    if (FFree[i].Size >= size && (best == FFree.size() || FFree[i].Size < FFree[best].Size)) best = i;
  if (best != FFree.size() && FUsed + FFree[best].Size + AHeadroom <= FLimit) {
    buffer.FPool = this;
    buffer.FData = FFree[best].Data;
    buffer.FSize = FFree[best].Size;
    FCached -= FFree[best].Size;
    FUsed += FFree[best].Size;
    FFree.erase(FFree.begin() + static_cast<std::ptrdiff_t>(best));
    return buffer;
  }
  // Make room: free kept buffers, the largest first, until the new one fits.
  std::sort(FFree.begin(), FFree.end(), [](const TFree& a, const TFree& b) { return a.Size < b.Size; });
  while (FUsed + FCached + size > FLimit && !FFree.empty()) {
    ::operator delete(FFree.back().Data);
    FCached -= FFree.back().Size;
    FFree.pop_back();
  }
  buffer.FData = static_cast<uint8_t*>(::operator new(static_cast<size_t>(size + SLACK), std::nothrow));
  if (buffer.FData == nullptr) throw EOutOfMemory(Msg::TAKING_WORK_BUFFER);
  buffer.FPool = this;
  buffer.FSize = size;
  FUsed += size;
  FPeak = std::max(FPeak, FUsed + FCached);
  return buffer;
}

TPoolBuffer TBufferPool::TryTake(int64_t ASize, int64_t AHeadroom) {
  platform::TLockGuard hold(FLock);
  return TakeLocked(ASize, AHeadroom);
}

TPoolBuffer TBufferPool::Take(int64_t ASize) {
  if (!Fits(ASize)) throw EOutOfMemory(Msg::TAKING_WORK_BUFFER);
  platform::TUniqueLock hold(FLock);
  for (;;) {
    TPoolBuffer buffer = TakeLocked(ASize, 0);
    if (buffer) return buffer;
    TBlockedWait blocked;
    FFreed.Wait(hold);
  }
}

int64_t TBufferPool::Peak() const {
  platform::TLockGuard hold(FLock);
  return FPeak;
}

void TBufferPool::Give(uint8_t* AData, int64_t ASize) {
  {
    platform::TLockGuard hold(FLock);
    FUsed -= ASize;
    // Giving back never fails (it runs in destructors): a buffer that cannot be listed for reuse is freed.
    try {
      FFree.push_back({AData, ASize});
      FCached += ASize;
    } catch (...) {
      ::operator delete(AData);
    }
  }
  FFreed.NotifyAll();
  if (FOnGive != nullptr) FOnGive->Signal();
}
