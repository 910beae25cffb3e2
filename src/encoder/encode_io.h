// encode_io.h - writing behind: a thread of its own writes the finished windows while the next one is
// worked on (the window store reads ahead on a thread of its own), so that data without streams passes
// through at the speed of the pipes.
#pragma once

#include "platform/sync.h"

#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <vector>

#include "buffers/stream.h"
#include "platform/platform.h"

// A piece of up to 1 MiB of data on its way; pieces are reused, so that their memory is touched once.
struct TIoPiece {
  std::unique_ptr<uint8_t[]> Data;
  size_t Size = 0;
};

// Gathers writes into pieces of 1 MiB that a thread of its own passes on to ATarget, keeping at most
// ALimit bytes waiting. A failure of the target is passed on by the next Write or Flush. Flush waits
// until everything written has gone out; the owner calls it at the end, and also before it reports a
// failure, so that everything written before the failure goes out.
class TWriteBehind : public TStream {
 public:
  TWriteBehind(TStream& ATarget, int64_t ALimit);
  ~TWriteBehind() override;
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void* Buffer, int32_t Count) override;
  void Flush();

 private:
  static void ThreadMain(void* ASelf);
  void Drain();
  void Hand();  // queues the piece being filled (under FLock)

  TStream& FTarget;
  const int64_t FLimit;
  platform::TLock FLock;
  platform::TCondition FChanged;
  std::deque<TIoPiece> FPieces;
  std::vector<TIoPiece> FSpare;
  TIoPiece FCurrent;
  int64_t FWaiting = 0;
  bool FBusy = false;  // the thread is writing a piece
  bool FStopping = false;
  std::exception_ptr FFailure;
  platform::ThreadHandle FThread;
};
