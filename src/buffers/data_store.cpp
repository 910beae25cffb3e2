// data_store.cpp - the input window store.
#include "buffers/data_store.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "buffers/page_buffer.h"
#include "runtime/thread_start.h"

namespace {
constexpr size_t STACK_SIZE = 1 << 20;
constexpr int64_t ALIGNMENT = 4096;
}  // namespace

TDataStore::TDataStore(TStream& AInput, int32_t ASize, int32_t AAhead)
    : FInput(AInput), FSize(ASize), FGroups(2 + std::max(AAhead, 0)), FPosition(-int64_t{ASize}) {
  const int64_t block = FGroups * FSize + FSize;
  // Page-aligned: the system copies a pipe's pages into a misaligned block at two thirds of the speed.
  FMemAlloc = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(block + ALIGNMENT)));
  if (FMemAlloc == nullptr) throw EOutOfMemory(Msg::TAKING_INPUT_WINDOW);
  FMemPtr = FMemAlloc + (ALIGNMENT - reinterpret_cast<uintptr_t>(FMemAlloc) % ALIGNMENT);
  const auto page = static_cast<int64_t>(platform::page_size());
  FProtecting = FSize % page == 0 && reinterpret_cast<uintptr_t>(FMemPtr) % static_cast<uintptr_t>(page) == 0;
  try {
    FRegions.resize(static_cast<size_t>(FGroups + 1));
    FMemData = std::make_unique<TSlotView>(FMemPtr, 2 * FSize);
    FTouchThread = StartThread(STACK_SIZE, TouchMain, this);
    try {
      FThread = StartThread(STACK_SIZE, ThreadMain, this);
    } catch (...) {
      StopAndJoin(FLock, FStopping, FChanged, {&FTouchThread, 1});
      throw;
    }
  } catch (...) {
    FMemData.reset();
    std::free(FMemAlloc);
    throw;
  }
}

TDataStore::~TDataStore() {
  bool reading;
  {
    platform::TLockGuard hold(FLock);
    reading = !FEnded;
  }
  // Destroyed before the input ended: the run is failing. The reading thread may sit in a read of a
  // producer that keeps the pipe open and sends nothing; the reads are given up so that it ends.
  if (reading) platform::abandon_input_reads();
  const platform::ThreadHandle threads[] = {FThread, FTouchThread};
  StopAndJoin(FLock, FStopping, FChanged, threads);
  {
    platform::TLockGuard hold(FLock);
    for (TRegion& region : FRegions) region.LastLoad = -1;
    UnprotectReleased();
  }
  FMemData.reset();
  std::free(FMemAlloc);
}

void TDataStore::ThreadMain(void* ASelf) { static_cast<TDataStore*>(ASelf)->Fill(); }
void TDataStore::TouchMain(void* ASelf) { static_cast<TDataStore*>(ASelf)->Touch(); }

// The touching thread: one pass over the block, ahead of the reading thread, so that the cost of
// the system's first touch of each page (a few microseconds) is paid beside the reads, not inside them.
void TDataStore::Touch() {
  const int64_t block = FGroups * FSize + FSize;
  for (int64_t at = 0; at < block;) {
    const int64_t part = std::min<int64_t>(block - at, FReadSize);
    {
      TPhaseScope charged(FClock.load(std::memory_order_acquire), TPhase::Reading);
      std::memset(FMemPtr + at, 0, static_cast<size_t>(part));
    }
    at += part;
    platform::TLockGuard hold(FLock);
    // Once the input has ended nothing more is read into the block: the rest stays untouched.
    FTouched = at < block && !FEnded ? at : INT64_MAX;
    FChanged.NotifyAll();
    if (FTouched == INT64_MAX && FOnInput != nullptr) FOnInput(FOnInputContext);
    if (FStopping || FTouched == INT64_MAX) return;
  }
}

// The reading thread: input byte x goes to block offset x mod (FGroups x FSize), once every load
// that saw the bytes there before has been released.
void TDataStore::Fill() {
  const int64_t ring = FGroups * FSize;
  int64_t filled = 0;
  for (;;) {
    int64_t limit = 0;
    {
      platform::TUniqueLock hold(FLock);
      // The first pass writes only where the touching thread has been.
      const auto free = [&] {
        return std::min((FReleased + FGroups) * FSize, FTouched >= ring ? INT64_MAX : FTouched);
      };
      FChanged.Wait(hold, [&] { return FStopping || filled < free(); });
      if (FStopping) return;
      limit = free();
    }
    const int64_t at = filled % ring;
    const auto want = static_cast<int32_t>(std::min<int64_t>({limit - filled, ring - at, FReadSize}));
    int32_t got = 0;
    std::exception_ptr failure;
    try {
      TPhaseScope charged(FClock.load(std::memory_order_acquire), TPhase::Reading);
      got = FInput.Read(FMemPtr + at, want);
    } catch (...) {
      failure = std::current_exception();
    }
    platform::TLockGuard hold(FLock);
    if (failure || got <= 0) {
      FFailure = failure;
      FEnded = true;
      FChanged.NotifyAll();
      if (FOnInput != nullptr) FOnInput(FOnInputContext);
      return;
    }
    filled += got;
    // The loading thread is woken only once the bytes it waits for are all there.
    const bool wake = FFilled < FNeed && filled >= FNeed;
    FFilled = filled;
    if (wake) FChanged.NotifyAll();
    if (FOnInput != nullptr) FOnInput(FOnInputContext);
  }
}

void TDataStore::Release(int64_t ALoads) {
  {
    platform::TLockGuard hold(FLock);
    if (FReleased >= ALoads) return;
    FReleased = ALoads;
    // Before the reading thread, which looks at FReleased under the lock, may write there.
    UnprotectReleased();
  }
  FChanged.NotifyAll();
}

// Load ALoad's view of AFill bytes: its window's region, then the look-ahead in the next region or,
// for the ring's last window, in the copy at the block's end.
void TDataStore::ProtectView(int64_t ALoad, int64_t AFill) {
  if (!FProtecting) return;
  const int64_t window = ALoad % FGroups;
  const int64_t parts[2][2] = {{window, std::min(FSize, AFill)},
                               {window + 1, std::clamp<int64_t>(AFill - FSize, 0, FSize)}};
  for (const auto& part : parts) {
    TRegion& region = FRegions[static_cast<size_t>(part[0])];
    region.LastLoad = ALoad;
    int64_t protectedEnd = 0;
    for (const auto& piece : region.Pieces) protectedEnd = std::max(protectedEnd, piece.first + piece.second);
    if (part[1] <= protectedEnd) continue;
    uint8_t* const start = FMemPtr + part[0] * FSize + protectedEnd;
    const auto made =
        static_cast<int64_t>(ReadOnlyPages::Offer(start, static_cast<size_t>(part[1] - protectedEnd)));
    if (made > 0) region.Pieces.emplace_back(protectedEnd, made);
  }
}

void TDataStore::UnprotectReleased() {
  for (size_t r = 0; r < FRegions.size(); r++) {
    TRegion& region = FRegions[r];
    if (region.LastLoad >= FReleased) continue;
    for (const auto& piece : region.Pieces)
      ReadOnlyPages::Unprotect(FMemPtr + static_cast<int64_t>(r) * FSize + piece.first,
                               static_cast<size_t>(piece.second));
    region.Pieces.clear();
  }
}

void TDataStore::Fail(std::exception_ptr AFailure) {
  platform::TLockGuard hold(FLock);
  if (!FFailed) FFailed = AFailure;
  FChanged.NotifyAll();
  if (FOnInput != nullptr) FOnInput(FOnInputContext);
}

int64_t TDataStore::NextNeed() const { return (FLoads + 2) * FSize; }

// A load that copies the look-ahead to the block's end also waits for the touching thread to be done.
bool TDataStore::ReadyFor(int64_t ANeed) const {
  const bool copies = FLoads % FGroups == FGroups - 1;
  return (FFilled >= ANeed || FEnded) && (!copies || FTouched == INT64_MAX);
}

bool TDataStore::NextLoadReady() {
  platform::TLockGuard hold(FLock);
  const int64_t need = NextNeed();
  // A load that would raise the input's failure is not ready: it waits for nothing, but what can
  // be done before it should be done first. After Fail nothing more can be done.
  return FFailed || (ReadyFor(need) && !(FFilled < need && FFailure));
}

void TDataStore::SetOnInput(void (*ANotify)(void*), void* AContext) {
  platform::TLockGuard hold(FLock);
  FOnInput = ANotify;
  FOnInputContext = AContext;
}

void TDataStore::Load() {
  FPosition += FSize;
  const int64_t start = FLoads * FSize;
  const int64_t need = NextNeed();
  int64_t filled = 0;
  {
    platform::TUniqueLock hold(FLock);
    FNeed = need;
    FChanged.Wait(hold, [&] { return FFailed || ReadyFor(need); });
    if (FFailed) std::rethrow_exception(FFailed);
    filled = std::min(FFilled, need);
    if (filled < need && FFailure) std::rethrow_exception(FFailure);
  }
  FLoads++;
  const bool endSeen = filled < need;
  const int64_t fill = filled - start;  // bytes of this load
  uint8_t* const base = FMemPtr + ((FLoads - 1) % FGroups) * FSize;
  if (FLastRead) FDone = true;
  if (endSeen) FLastRead = true;
  // The last window of the ring sees its look-ahead at the block's end: a copy of the first
  // window's start, which the reading thread filled and keeps until this load is released.
  if (base == FMemPtr + (FGroups - 1) * FSize) {
    const int64_t carried = std::min(FSize, std::max<int64_t>(fill - FSize, 0));
    std::memcpy(FMemPtr + FGroups * FSize, FMemPtr, static_cast<size_t>(carried));
  }
  const int64_t view = std::min(2 * FSize, std::max<int64_t>(fill, 0));
  {
    platform::TLockGuard hold(FLock);
    ProtectView(FLoads - 1, view);
  }
  FMemData->Place(base, view);
}
