// gathered_output.cpp - the gathering output stream, passing its pieces on at once or written behind.
#include "buffers/gathered_output.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "runtime/thread_start.h"

namespace {
// Stack of the writing thread, 1048576 bytes. Gathered pieces live on the heap, so their size does
// not count against it.
constexpr size_t STACK_SIZE = 1 << 20;
}  // namespace

// FAhead is raised to at least one piece; with less, the wait for room in HandGathered could never
// be satisfied. The thread starts last, once the buffer and the other members exist.
TGatheredOutput::TGatheredOutput(TStream& ATarget, int64_t AAhead)
    : FTarget(ATarget), FThreaded(AAhead > 0), FAhead(std::max<int64_t>(AAhead, PIECE)) {
  FCurrent.Data.reset(new uint8_t[PIECE]);
  if (FThreaded) FThread = StartThread(STACK_SIZE, ThreadMain, this);
}

// Without a thread nothing is written here, so bytes still gathered are lost unless Flush came
// first.
TGatheredOutput::~TGatheredOutput() {
  if (FThreaded) StopAndJoin(FLock, FStopping, FChanged, {&FThread, 1});
}

void TGatheredOutput::ThreadMain(void* ASelf) { static_cast<TGatheredOutput*>(ASelf)->Drain(); }

void TGatheredOutput::Drain() {
  for (;;) {
    TPiece piece;
    {
      // The lock covers only taking the piece, so the writer can go on queueing while the target
      // is being written to.
      platform::TUniqueLock hold(FLock);
      FChanged.Wait(hold, [this] { return FStopping || !FPieces.empty(); });
      if (FPieces.empty()) return;  // stopping, and everything handed over is out
      piece = std::move(FPieces.front());
      FPieces.pop_front();
      // Set under the same lock as the pop, so Flush cannot see an empty queue and miss the piece
      // in hand.
      FBusy = true;
    }
    std::exception_ptr failure;
    // The clock is loaded again for each piece, so one set later takes effect from the next piece
    // on.
    TPhaseScope charged(FClock.load(std::memory_order_acquire), TPhase::Writing);
    // Markers run even after a failure, while data pieces are then skipped.
    if (piece.Marker) {
      piece.Marker();
    } else if (!FFailure) {  // only this thread sets it
      try {
        FTarget.WriteBuffer(piece.Lasting != nullptr ? piece.Lasting : piece.Data.get(),
                            static_cast<int32_t>(piece.Size));
      } catch (...) {
        failure = std::current_exception();
      }
      // Called without the lock and before FFailure is stored. It happens at most once, as later
      // data is no longer written.
      if (failure && FOnFailure) FOnFailure(failure);
    }
    platform::TLockGuard hold(FLock);
    if (failure) FFailure = failure;
    // Only copied pieces own Data and were counted in FWaiting; borrowed pieces and markers must
    // not be subtracted.
    if (piece.Data) {
      FWaiting -= static_cast<int64_t>(piece.Size);
      // QueueGathered takes a spare as the new current piece unchanged, so it must come back
      // empty.
      piece.Size = 0;
      // Kept for reuse when the list can take it; otherwise it is freed (this thread must not fail).
      try {
        FSpare.push_back(std::move(piece));
      } catch (...) {
      }
    }
    FBusy = false;
    FChanged.NotifyAll();
  }
}

void TGatheredOutput::QueueGathered() {
  if (FCurrent.Size == 0) return;
  // The next piece first: a failure leaves the one being gathered as it was.
  TPiece next;
  if (!FSpare.empty()) {
    next = std::move(FSpare.back());
    FSpare.pop_back();
  } else {
    next.Data.reset(new uint8_t[PIECE]);
  }
  FPieces.push_back(std::move(FCurrent));  // a failure frees `next` and leaves FCurrent as it was
  FWaiting += static_cast<int64_t>(FPieces.back().Size);
  // Moving from FCurrent left its Size at the old value; this assignment brings it back to 0.
  FCurrent = std::move(next);
  FChanged.NotifyAll();
}

void TGatheredOutput::HandGathered() {
  if (FCurrent.Size == 0) return;
  if (!FThreaded) {
    const size_t size = FCurrent.Size;
    FCurrent.Size = 0;  // a failure drops what was gathered: the run ends with that failure anyway
    FTarget.WriteBuffer(FCurrent.Data.get(), static_cast<int32_t>(size));
    return;
  }
  platform::TUniqueLock hold(FLock);
  // With FAhead at 4 MiB and 3 MiB waiting, 3 + 1 fits and the piece is queued; at 4 MiB the
  // writer sleeps until the thread finishes one.
  FChanged.Wait(hold, [this] { return FFailure || FWaiting + PIECE <= FAhead; });
  if (FFailure) std::rethrow_exception(FFailure);
  QueueGathered();
}

int32_t TGatheredOutput::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  const auto* in = static_cast<const uint8_t*>(Buffer);
  if (!FThreaded && Count >= DIRECT) {
    // Earlier small writes must go out first to keep the byte order.
    HandGathered();
    FTarget.WriteBuffer(in, Count);
    return Count;
  }
  int32_t done = 0;
  while (done < Count) {
    // Fills the piece only up to its end: with 1048570 bytes gathered and 10 to write, 6 go in,
    // the piece is handed over, and 4 start the next.
    const size_t k = std::min(static_cast<size_t>(Count - done), PIECE - FCurrent.Size);
    std::memcpy(FCurrent.Data.get() + FCurrent.Size, in + done, k);
    FCurrent.Size += k;
    done += static_cast<int32_t>(k);
    if (FCurrent.Size == PIECE) HandGathered();
  }
  return Count;
}

void TGatheredOutput::WriteLasting(const void* Buffer, int32_t Count) {
  if (!FThreaded || Count < DIRECT) {
    WriteBuffer(Buffer, Count);
    return;
  }
  HandGathered();
  TPiece piece;
  piece.Lasting = static_cast<const uint8_t*>(Buffer);
  piece.Size = static_cast<size_t>(Count);
  platform::TLockGuard hold(FLock);
  // HandGathered returns without looking at FFailure when nothing is gathered, so the failure is
  // checked again here.
  if (FFailure) std::rethrow_exception(FFailure);
  FPieces.push_back(std::move(piece));
  FChanged.NotifyAll();
}

void TGatheredOutput::After(std::function<void()> AMarker) {
  if (!FThreaded) {
    HandGathered();
    AMarker();
    return;
  }
  // Queues the bytes gathered so far, so that the marker lands behind them.
  HandGathered();
  TPiece piece;
  piece.Marker = std::move(AMarker);
  platform::TLockGuard hold(FLock);
  FPieces.push_back(std::move(piece));
  FChanged.NotifyAll();
}

void TGatheredOutput::Flush() {
  if (!FThreaded) {
    HandGathered();
    return;
  }
  platform::TUniqueLock hold(FLock);
  if (!FFailure) QueueGathered();
  // An empty queue is not enough: the last piece may have been popped and still be on its way to
  // the target.
  FChanged.Wait(hold, [this] { return FFailure || (FPieces.empty() && !FBusy); });
  if (FFailure) std::rethrow_exception(FFailure);
}
