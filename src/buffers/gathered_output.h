// gathered_output.h - gathers small writes to another stream into pieces of 1 MiB, and passes the
// pieces on either at once or, with a thread of its own, behind the writer's back while it goes on
// (encode writes behind so that data without streams passes through at the speed of the pipes).
#pragma once

#include "platform/sync.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "buffers/stream.h"
#include "platform/platform.h"
#include "runtime/phase_clock.h"

// Runs ARun and then flushes AGathered, a stream that holds back what is written to it; when ARun
// fails, AGathered is flushed before the failure is passed on (a failure of that flush is dropped: the
// first failure is the one to report). So what was written before a failure always goes out.
template <class TGathered, class TRun>
void RunThenFlush(TGathered& AGathered, TRun&& ARun) {
  try {
    ARun();
  } catch (...) {
    try {
      AGathered.Flush();
    } catch (...) {
    }
    throw;
  }
  AGathered.Flush();
}

// Writes of less than 64 KiB are gathered into pieces of 1 MiB; larger ones are pieces of their own.
// Without a thread (AAhead 0) a piece is passed on to ATarget by the Write or Flush that completes
// it, and a failure of ATarget is raised there. With a thread (AAhead > 0) the pieces are passed on by
// a thread of the stream's own, with at most AAhead bytes of copied pieces waiting (at least one
// piece); a failure of ATarget is raised by the next Write or Flush, and the pieces after it are
// dropped. Flush passes on what is gathered and waits until everything written is out; the owner
// calls it at the end and also before it reports a failure, so that everything written before the
// failure goes out. Destroying the stream passes on the pieces still waiting (not the one being
// gathered) and runs every marker. Used by one thread at a time.
class TGatheredOutput : public TStream {
 public:
  TGatheredOutput(TStream& ATarget, int64_t AAhead);
  ~TGatheredOutput() override;
  TGatheredOutput(const TGatheredOutput&) = delete;
  TGatheredOutput& operator=(const TGatheredOutput&) = delete;

  int32_t Read(void*, int32_t) override { return 0; }
  // Takes all Count bytes (a copy, as a stream does); fails with ATarget's failure.
  int32_t Write(const void* Buffer, int32_t Count) override;
  // With a thread, a piece of 64 KiB or more is passed on from Buffer itself, which must stay as it
  // is until a marker queued after it has run.
  void WriteLasting(const void* Buffer, int32_t Count) override;
  // AMarker runs once everything written before it is out, or has failed to go out: on the thread,
  // or at once without one. It must neither fail nor wait for the stream's owner. A marker that After
  // does not take (it raises a failure) never runs.
  void After(std::function<void()> AMarker);
  void Flush();
  // With a thread: ANotify(AFailure) is called on it when passing a piece on fails, so that an owner
  // that waits for other things learns of it. It must neither fail nor wait. Set before the first
  // write.
  void SetOnFailure(std::function<void(std::exception_ptr)> ANotify) { FOnFailure = std::move(ANotify); }
  // With a thread: its processor time in passing pieces on is charged to TPhase::Writing of AClock
  // from now on (null: to nobody). AClock must outlive the stream.
  void SetPhaseClock(TPhaseClock* AClock) { FClock.store(AClock, std::memory_order_release); }

 private:
  static constexpr int32_t PIECE = 1 << 20;
  static constexpr int32_t DIRECT = 1 << 16;  // a write of this size or more is a piece of its own

  // A piece of data on its way: gathered into memory of its own (reused, so that it is touched once),
  // borrowed from the writer, or a marker.
  struct TPiece {
    std::unique_ptr<uint8_t[]> Data;
    const uint8_t* Lasting = nullptr;
    size_t Size = 0;
    std::function<void()> Marker;
  };

  static void ThreadMain(void* ASelf);
  void Drain();
  // Passes on the piece being gathered, or queues it once there is room (raising the thread's failure).
  void HandGathered();
  void QueueGathered();  // under FLock: queues the piece being gathered, whatever is waiting

  TStream& FTarget;
  const bool FThreaded;
  const int64_t FAhead;
  TPiece FCurrent;  // being gathered; the owner's
  std::function<void(std::exception_ptr)> FOnFailure;
  std::atomic<TPhaseClock*> FClock{nullptr};  // set by the owner, read by the thread

  // Shared with the thread.
  platform::TLock FLock;
  platform::TCondition FChanged;
  std::deque<TPiece> FPieces;
  std::vector<TPiece> FSpare;
  int64_t FWaiting = 0;  // bytes of copied pieces queued or being passed on
  bool FBusy = false;    // the thread is passing on a piece
  bool FStopping = false;
  std::exception_ptr FFailure;
  platform::ThreadHandle FThread;
};
