// encode_io.cpp - the read-ahead and write-behind streams of the encode pipeline.
#include "encoder/encode_io.h"

#include <algorithm>
#include <cstring>
#include "tasks/threading.h"

namespace {
constexpr int32_t PIECE = 1 << 20;
constexpr size_t STACK_SIZE = 1 << 20;
}  // namespace

TReadAhead::TReadAhead(TStream& ASource, int64_t ALimit)
    : FSource(ASource), FLimit(std::max<int64_t>(ALimit, PIECE)) {
  FThread = StartThread(STACK_SIZE, ThreadMain, this);
}

TReadAhead::~TReadAhead() {
  {
    platform::TLockGuard hold(FLock);
    FStopping = true;
  }
  FChanged.NotifyAll();
  platform::join_thread(FThread);
}

void TReadAhead::ThreadMain(void* ASelf) { static_cast<TReadAhead*>(ASelf)->Fill(); }

void TReadAhead::Fill() {
  for (;;) {
    TIoPiece piece;
    {
      platform::TUniqueLock hold(FLock);
      FChanged.Wait(hold, [this] { return FStopping || FWaiting + PIECE <= FLimit; });
      if (FStopping) return;
      if (!FSpare.empty()) {
        piece = std::move(FSpare.back());
        FSpare.pop_back();
      }
    }
    int32_t got = 0;
    std::exception_ptr failure;
    try {
      if (!piece.Data) piece.Data.reset(new uint8_t[PIECE]);
      got = FSource.Read(piece.Data.get(), PIECE);
    } catch (...) {
      failure = std::current_exception();
    }
    platform::TLockGuard hold(FLock);
    if (failure || got <= 0) {
      FFailure = failure;
      FEnded = true;
      FChanged.NotifyAll();
      return;
    }
    piece.Size = static_cast<size_t>(got);
    FWaiting += got;
    FPieces.push_back(std::move(piece));
    FChanged.NotifyAll();
  }
}

int32_t TReadAhead::Read(void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  platform::TUniqueLock hold(FLock);
  FChanged.Wait(hold, [this] { return !FPieces.empty() || FEnded; });
  if (FPieces.empty()) {
    if (FFailure) {
      std::exception_ptr failure = FFailure;
      FFailure = nullptr;
      std::rethrow_exception(failure);
    }
    return 0;
  }
  // Whole pieces where they fit, so that one call moves as much as is waiting.
  int32_t moved = 0;
  auto* out = static_cast<uint8_t*>(Buffer);
  while (moved < Count && !FPieces.empty()) {
    TIoPiece& first = FPieces.front();
    const size_t k = std::min(static_cast<size_t>(Count - moved), first.Size - FOffset);
    std::memcpy(out + moved, first.Data.get() + FOffset, k);
    moved += static_cast<int32_t>(k);
    FOffset += k;
    if (FOffset == first.Size) {
      FSpare.push_back(std::move(first));
      FPieces.pop_front();
      FOffset = 0;
    }
  }
  FWaiting -= moved;
  FChanged.NotifyAll();
  return moved;
}

TWriteBehind::TWriteBehind(TStream& ATarget, int64_t ALimit)
    : FTarget(ATarget), FLimit(std::max<int64_t>(ALimit, PIECE)) {
  FCurrent.Data.reset(new uint8_t[PIECE]);
  FThread = StartThread(STACK_SIZE, ThreadMain, this);
}

TWriteBehind::~TWriteBehind() {
  {
    platform::TLockGuard hold(FLock);
    FStopping = true;
  }
  FChanged.NotifyAll();
  platform::join_thread(FThread);
}

void TWriteBehind::ThreadMain(void* ASelf) { static_cast<TWriteBehind*>(ASelf)->Drain(); }

void TWriteBehind::Drain() {
  for (;;) {
    TIoPiece piece;
    {
      platform::TUniqueLock hold(FLock);
      FChanged.Wait(hold, [this] { return FStopping || !FPieces.empty(); });
      if (FPieces.empty()) return;  // stopping, and everything handed over is out
      piece = std::move(FPieces.front());
      FPieces.pop_front();
      FBusy = true;
    }
    std::exception_ptr failure;
    if (!FFailure) {  // only this thread sets it
      try {
        FTarget.WriteBuffer(piece.Data.get(), static_cast<int32_t>(piece.Size));
      } catch (...) {
        failure = std::current_exception();
      }
    }
    platform::TLockGuard hold(FLock);
    if (failure) FFailure = failure;
    FWaiting -= static_cast<int64_t>(piece.Size);
    piece.Size = 0;
    FSpare.push_back(std::move(piece));
    FBusy = false;
    FChanged.NotifyAll();
  }
}

void TWriteBehind::Hand() {
  if (FCurrent.Size == 0) return;
  FWaiting += static_cast<int64_t>(FCurrent.Size);
  FPieces.push_back(std::move(FCurrent));
  FCurrent = TIoPiece();
  if (!FSpare.empty()) {
    FCurrent = std::move(FSpare.back());
    FSpare.pop_back();
  } else {
    FCurrent.Data.reset(new uint8_t[PIECE]);
  }
  FChanged.NotifyAll();
}

int32_t TWriteBehind::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  const auto* in = static_cast<const uint8_t*>(Buffer);
  int32_t done = 0;
  while (done < Count) {
    const size_t k = std::min(static_cast<size_t>(Count - done), PIECE - FCurrent.Size);
    std::memcpy(FCurrent.Data.get() + FCurrent.Size, in + done, k);
    FCurrent.Size += k;
    done += static_cast<int32_t>(k);
    if (FCurrent.Size == PIECE) {
      platform::TUniqueLock hold(FLock);
      FChanged.Wait(hold, [this] { return FFailure || FWaiting + PIECE <= FLimit; });
      if (FFailure) std::rethrow_exception(FFailure);
      Hand();
    }
  }
  return Count;
}

void TWriteBehind::Flush() {
  platform::TUniqueLock hold(FLock);
  if (!FFailure) Hand();
  FChanged.Wait(hold, [this] { return FFailure || (FPieces.empty() && !FBusy); });
  if (FFailure) std::rethrow_exception(FFailure);
}
