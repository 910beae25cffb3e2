// data_store.cpp - the input window store.
#include "buffers/data_store.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "buffers/thread_start.h"

namespace {
constexpr size_t STACK_SIZE = 1 << 20;
constexpr int64_t ALIGNMENT = 4096;
}  // namespace

TDataStore::TDataStore(TStream& AInput, bool ADynamic, int32_t ASlots, int32_t ASize, int32_t AAhead,
                       bool AHoldPrevious)
    : FInput(AInput), FDynamic(ADynamic), FHoldPrevious(AHoldPrevious), FSlots(ASlots), FSize(ASize) {
  FGroup = FSlots * FSize;
  // A dynamic load needs its own group and the start of the next one.
  FGroups = (FDynamic ? 2 : 1) + std::max(AAhead, 0);
  // A held load takes a group of the ring beside the new load's.
  if (FHoldPrevious) FGroups = std::max<int64_t>(FGroups, FDynamic ? 3 : 2);
  const int64_t block = FGroups * FGroup + (FDynamic ? FSize : 0);
  // Page-aligned: the system copies a pipe's pages into a misaligned block at two thirds of the speed.
  FMemAlloc = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(block + ALIGNMENT)));
  if (FMemAlloc == nullptr) throw EOutOfMemory(Msg::TAKING_INPUT_WINDOW);
  FMemPtr = FMemAlloc + (ALIGNMENT - reinterpret_cast<uintptr_t>(FMemAlloc) % ALIGNMENT);
  try {
    FPositions.resize(static_cast<size_t>(FSlots));
    for (int64_t i = 0; i < FSlots; i++) {
      FMemData.push_back(std::make_unique<TSlotView>(FMemPtr + i * FSize, FDynamic ? 2 * FSize : FSize));
      FPositions[static_cast<size_t>(i)] = i * FSize - FGroup;
    }
    FTouchThread = StartThread(STACK_SIZE, TouchMain, this);
    try {
      FThread = StartThread(STACK_SIZE, ThreadMain, this);
    } catch (...) {
      StopAndJoin(FLock, FStopping, FChanged, {&FTouchThread, 1});
      throw;
    }
  } catch (...) {
    FMemData.clear();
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
  FMemData.clear();
  std::free(FMemAlloc);
}

void TDataStore::ThreadMain(void* ASelf) { static_cast<TDataStore*>(ASelf)->Fill(); }
void TDataStore::TouchMain(void* ASelf) { static_cast<TDataStore*>(ASelf)->Touch(); }

// The touching thread: one pass over the block, ahead of the reading thread, so that the cost of
// the system's first touch of each page (a few microseconds) is paid beside the reads, not inside them.
void TDataStore::Touch() {
  const int64_t block = FGroups * FGroup + (FDynamic ? FSize : 0);
  for (int64_t at = 0; at < block;) {
    const int64_t part = std::min<int64_t>(block - at, FReadSize);
    std::memset(FMemPtr + at, 0, static_cast<size_t>(part));
    at += part;
    platform::TLockGuard hold(FLock);
    FTouched = at < block ? at : INT64_MAX;
    FChanged.NotifyAll();
    if (FTouched == INT64_MAX && FOnInput != nullptr) FOnInput(FOnInputContext);
    if (FStopping) return;
  }
}

// The reading thread: input byte x goes to block offset x mod (FGroups x FGroup), once every load
// that saw the bytes there before has been released.
void TDataStore::Fill() {
  const int64_t ring = FGroups * FGroup;
  int64_t filled = 0;
  for (;;) {
    int64_t limit = 0;
    {
      platform::TUniqueLock hold(FLock);
      // The first pass writes only where the touching thread has been.
      const auto free = [&] {
        return std::min((FReleased + FGroups) * FGroup, FTouched >= ring ? INT64_MAX : FTouched);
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

void TDataStore::Release(bool ACurrent) {
  const int64_t released = ACurrent ? FLoads : FLoads - 1;
  {
    platform::TLockGuard hold(FLock);
    if (FReleased >= released) return;
    FReleased = released;
  }
  FChanged.NotifyAll();
}

int64_t TDataStore::NextNeed() const { return FLoads * FGroup + FGroup + (FDynamic ? FSize : 0); }

// A load that copies the look-ahead to the block's end also waits for the touching thread to be done.
bool TDataStore::ReadyFor(int64_t ANeed) const {
  const bool copies = FDynamic && FLoads % FGroups == FGroups - 1;
  return (FFilled >= ANeed || FEnded) && (!copies || FTouched == INT64_MAX);
}

bool TDataStore::NextLoadReady() {
  platform::TLockGuard hold(FLock);
  const int64_t need = NextNeed();
  // A load that would raise the input's failure is not ready: it waits for nothing, but what can
  // be done before it should be done first.
  return ReadyFor(need) && !(FFilled < need && FFailure);
}

void TDataStore::SetOnInput(void (*ANotify)(void*), void* AContext) {
  platform::TLockGuard hold(FLock);
  FOnInput = ANotify;
  FOnInputContext = AContext;
}

void TDataStore::Load() {
  for (auto& position : FPositions) position += FGroup;
  const int64_t start = FLoads * FGroup;
  const int64_t need = NextNeed();
  int64_t filled = 0;
  {
    platform::TUniqueLock hold(FLock);
    // A held load is the one before the new one: the ring then still has room for the new load and
    // its look-ahead (it holds two groups and more), so the reading thread never waits for a release.
    FReleased = FHoldPrevious ? std::max(FReleased, FLoads - 1) : FLoads;
    FNeed = need;
    FChanged.NotifyAll();
    FChanged.Wait(hold, [&] { return ReadyFor(need); });
    filled = std::min(FFilled, need);
    if (filled < need && FFailure) std::rethrow_exception(FFailure);
  }
  FLoads++;
  const bool endSeen = filled < need;
  const int64_t fill = filled - start;  // bytes of this load
  uint8_t* const base = FMemPtr + ((FLoads - 1) % FGroups) * FGroup;
  if (FDynamic) {
    if (FLastRead) FDone = true;
    if (endSeen) FLastRead = true;
    // The last group of the ring sees its look-ahead at the block's end: a copy of the first group's
    // start, which the reading thread filled and keeps until this load is released.
    if (base == FMemPtr + (FGroups - 1) * FGroup) {
      const int64_t carried = std::min(FSize, std::max<int64_t>(fill - FGroup, 0));
      std::memcpy(FMemPtr + FGroups * FGroup, FMemPtr, static_cast<size_t>(carried));
    }
    for (int64_t i = 0; i < FSlots; i++)
      FMemData[static_cast<size_t>(i)]->Place(base + i * FSize,
                                              std::min(2 * FSize, std::max<int64_t>(fill - i * FSize, 0)));
  } else {
    if (endSeen) FDone = true;
    for (int64_t i = 0; i < FSlots; i++)
      FMemData[static_cast<size_t>(i)]->Place(base + i * FSize,
                                              std::min(FSize, std::max<int64_t>(fill - i * FSize, 0)));
  }
}
