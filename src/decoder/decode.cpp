// decode.cpp - decode mode: the block loop, the group headers, and the one-processor path, in which a
// reader task moves a stream group's decoded bytes into memory and the writer task rebuilds and writes
// the group's output in order. Several processors take the overlapped pipeline (decode_pipeline.cpp).
#include "decoder/decode.h"

#include <algorithm>
#include <exception>

#include "buffers/buffered_output.h"
#include "container/container_format.h"
#include "container/container_reader.h"
#include "decoder/decode_pipeline.h"
#include "decoder/decode_state.h"

TDecodeState::TDecodeState(TStream& AInput, TStream& AOutput) : Input(AInput), Output(AOutput) {}

namespace {

// Waits until APredicate holds (true) or the run has been aborted (false); APredicate is looked at
// with the state's lock held.
template <class TPredicate>
bool WaitUntil(TDecodeState& AState, TPredicate APredicate) {
  platform::TUniqueLock lock(AState.Lock);
  while (!APredicate()) {
    if (AState.Aborted) return false;
    AState.Changed.Wait(lock);
  }
  return true;
}

}  // namespace

void ReadInput(TDecodeState& AState) {
  int32_t c = 0;
  while (c < AState.A) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(int64_t{AState.A} - c, BUFSIZE));
    AState.Input.ReadBuffer(AState.Store.Memory() + c, n);
    c += n;
    platform::TLockGuard lock(AState.Lock);
    AState.C = c;
    AState.Changed.NotifyAll();
  }
}

void WriteOutput(TDecodeState& AState) {
  if (!WaitUntil(AState, [&] { return AState.C >= AState.A; })) return;
  CopyGap(AState.Input, AState.Output);
  for (int32_t M = 0; M < AState.Y; M++) {
    const auto size = static_cast<int32_t>(AState.Info.Get(M, Size1));
    const auto level = static_cast<int32_t>(AState.Info.Get(M, Option1));
    const int32_t rebuilt =
        RebuildStream(AState.Store.Memory() + AState.Info.Get(M, Position1), size, level, AState.Work);
    CheckRebuilt(AState.Group, M, size, rebuilt);
    AState.Output.WriteBuffer(AState.Work.Memory(), rebuilt);
    AState.Observer->OnStreamWritten();
    CopyGap(AState.Input, AState.Output);
  }
}

namespace {

// A procedure that marks the run aborted when it fails, so that the threads waiting on it give up;
// the failure itself travels to the main thread through the task's Wait.
TProcedure Guarded(TDecodeState& AState, void (*AProc)(TDecodeState&)) {
  return [&AState, AProc] {
    try {
      AProc(AState);
    } catch (...) {
      platform::TLockGuard lock(AState.Lock);
      AState.Aborted = true;
      AState.Changed.NotifyAll();
      // The reader task may sit in a read of a producer that sends nothing: the run ends without it.
      platform::abandon_input_reads();
      throw;
    }
  };
}

// Waits for both tasks of the group and only then passes on the first failure met, so that no task
// still runs on the state when the failure leaves Decode.
void WaitForGroup(TDecodeState& AState) { WaitForAll({&AState.Task2, &AState.Task3}); }

void DecodeGroup(TDecodeState& AState, TContainerReader& AReader) {
  AState.A = AReader.ReadGroupHeaders(AState.Y, AState.Info);
  // Without the library no stream of the group can be rebuilt; say so before reading its data.
  CheckLibraryBound(AState.Group);
  if (AState.Store.GetSize() < AState.A) AState.Store.SetSize(AState.A);
  AState.C = 0;
  try {
    AState.Task3.Perform(Guarded(AState, ReadInput));
    AState.Task3.Start();
    AState.Task2.Perform(Guarded(AState, WriteOutput));
    AState.Task2.Start();
  } catch (...) {
    // A task that could not start (no thread) would leave the other waiting on it.
    {
      platform::TLockGuard lock(AState.Lock);
      AState.Aborted = true;
      AState.Changed.NotifyAll();
    }
    try {
      WaitForGroup(AState);
    } catch (...) {
      // The failure to start is the one reported.
    }
    throw;
  }
  WaitForGroup(AState);
  AState.Info.Reset();
}

// The one-processor path. Each block's restored bytes are complete when the check after it is read.
void DecodeOnOneProcessor(TStream& AInput, TStream& AOutput, TDecodeObserver& AObserver) {
  TRestoredOutput output(AOutput);
  TDecodeState state(AInput, output);
  state.Observer = &AObserver;
  TContainerReader reader(state.Input);
  uint32_t restored = 0;  // the CRC-32 of the last block's restored bytes
  for (;;) {
    const TItem item = reader.Next();
    switch (item.Kind) {
      case TItemKind::End:
        return;
      case TItemKind::RawBlock:
        CopyBytes(state.Input, state.Output, item.Length);
        restored = output.TakeCrc();
        AObserver.OnBlockRead();
        AObserver.OnBlockWritten();
        break;
      case TItemKind::StreamGroup:
        state.Y = item.Count;
        state.Group = item.Group;
        DecodeGroup(state, reader);
        restored = output.TakeCrc();
        AObserver.OnBlockRead();
        AObserver.OnBlockWritten();
        break;
      case TItemKind::Check:
        VerifyBlock(item, restored);
        break;
    }
  }
}

}  // namespace

void Decode(TStream& AInput, TStream& AOutput, int32_t AProcessors, TDecodeObserver* AObserver) {
  TDecodeObserver nobody;
  TDecodeObserver& observer = AObserver != nullptr ? *AObserver : nobody;
  const int32_t processors = AProcessors > 0 ? AProcessors : platform::processor_count();
  // Input is read unbuffered, so that nothing after the end marker is taken from it.
  RunWithGatheredOutput(AOutput, [&](TStream& AGathered) {
    if (processors == 1)
      DecodeOnOneProcessor(AInput, AGathered, observer);
    else
      DecodeOnWorkers(AInput, AGathered, processors, observer);
  });
}
