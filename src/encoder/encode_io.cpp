// encode_io.cpp - the write-behind stream of the encode pipeline.
#include "encoder/encode_io.h"

#include <algorithm>
#include <cstring>

#include "buffers/thread_start.h"

namespace {
constexpr int32_t PIECE = 1 << 20;
constexpr size_t STACK_SIZE = 1 << 20;
}  // namespace

TWriteBehind::TWriteBehind(TStream& ATarget, int64_t ALimit)
    : FTarget(ATarget), FLimit(std::max<int64_t>(ALimit, PIECE)) {
  FCurrent.Data.reset(new uint8_t[PIECE]);
  FThread = StartThread(STACK_SIZE, ThreadMain, this);
}

TWriteBehind::~TWriteBehind() { StopAndJoin(FLock, FStopping, FChanged, {&FThread, 1}); }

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
    // Kept for reuse when the list can take it; otherwise it is freed (this thread must not fail).
    try {
      FSpare.push_back(std::move(piece));
    } catch (...) {
    }
    FBusy = false;
    FChanged.NotifyAll();
  }
}

void TWriteBehind::Hand() {
  if (FCurrent.Size == 0) return;
  // The next piece first: a failure leaves the one being filled as it was.
  TIoPiece next;
  if (!FSpare.empty()) {
    next = std::move(FSpare.back());
    FSpare.pop_back();
  } else {
    next.Data.reset(new uint8_t[PIECE]);
  }
  FPieces.push_back(std::move(FCurrent));  // a failure frees `next` and leaves FCurrent as it was
  FWaiting += static_cast<int64_t>(FPieces.back().Size);
  FCurrent = std::move(next);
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
