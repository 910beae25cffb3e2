// decode.cpp - the decode pipeline: the block loop on the main thread, the reader task that moves a
// stream group's decoded bytes into memory and the writer task that writes the group's output in order.
#include "decoder/decode.h"

#include <algorithm>
#include <exception>

#include "buffers/buffered_output.h"
#include "codec/oodle_dll.h"
#include "decoder/decode_state.h"
#include "container/container_format.h"

TDecodeState::TDecodeState(TStream& AInput, TStream& AOutput, int32_t AProcessors)
    : Input(AInput), Output(AOutput), N(AProcessors), Buffer(new uint8_t[BUFSIZE]) {
  for (int32_t i = 0; i < N; i++) {
    Task.push_back(std::make_unique<TTask>());
    Work.push_back(std::make_unique<TMemoryStream>());
  }
}

void ReadInput(TDecodeState& AState) {
  int32_t c = AState.C.load(std::memory_order_relaxed);
  while (c < AState.A) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(int64_t{AState.A} - c, BUFSIZE));
    AState.Input.ReadBuffer(AState.Buffer.get(), n);
    AState.Store.WriteBuffer(AState.Buffer.get(), n);
    c += n;
    AState.C.store(c, std::memory_order_release);
  }
}

namespace {

// A gap entry or the body of a raw block: a signed length, then that many bytes, copied unchanged; a
// length of 0 or less copies nothing.
void CopyLengthPrefixed(TDecodeState& AState) {
  const int32_t L = ReadInt32(AState.Input);
  if (L > 0) AState.Output.CopyFrom(AState.Input, L);
}

}  // namespace

void WriteOutput(TDecodeState& AState) {
  if (!WaitUntil(
          AState, [&] { return AState.C.load(std::memory_order_acquire) >= AState.A; }, 1))
    return;
  CopyLengthPrefixed(AState);
  for (int32_t M = 0; M < AState.Y; M++) {
    if (AState.N > 1) {
      if (!WaitUntil(
              AState, [&] { return AState.Completed[M].load(std::memory_order_acquire); }, 10))
        return;
      const auto rebuilt = static_cast<int32_t>(AState.Info.Get(M, Size2));
      CheckRebuilt(AState, M, rebuilt);
      std::unique_ptr<uint8_t[]> apart = std::move(AState.Apart[static_cast<size_t>(M)]);
      const uint8_t* from = apart ? apart.get() : AState.Store.Memory() + AState.Info.Get(M, Position1);
      AState.Output.WriteBuffer(from, rebuilt);
    } else {
      const int32_t rebuilt = RebuildRecord(AState, M, *AState.Work[0]);
      CheckRebuilt(AState, M, rebuilt);
      AState.Output.WriteBuffer(AState.Work[0]->Memory(), rebuilt);
    }
    if (AState.StreamsWritten != nullptr) AState.StreamsWritten->fetch_add(1, std::memory_order_relaxed);
    CopyLengthPrefixed(AState);
  }
}

namespace {

[[noreturn]] void Malformed(const TDecodeState& AState, const std::string& AWhat) {
  throw EStreamError("Malformed stream group " + std::to_string(AState.Group) + ": " + AWhat);
}

// Reads the Y record headers and the total of a stream group into Info, A and C, and readies Store and
// the per-record arrays for it. Every size must be above 0 and the total must be their sum, below
// 2^31: otherwise the group is malformed and nothing has been started on it. The table grows one
// header at a time and the per-record arrays only once all headers are in, so that memory follows
// what the input holds.
void ReadGroupHeaders(TDecodeState& AState) {
  int64_t C = 0;
  for (int32_t i = 0; i < AState.Y; i++) {
    AState.Info.Add();
    AState.Info.Insert(Position1, static_cast<uint32_t>(C));
    AState.Info.Insert(Option1, static_cast<uint32_t>(int32_t{ReadInt8(AState.Input)}));
    const int32_t S = ReadInt32(AState.Input);
    if (S <= 0) Malformed(AState, StreamName(AState, i) + " has a size of " + std::to_string(S));
    AState.Info.Insert(Size1, static_cast<uint32_t>(S));
    C += S;
    if (C > INT32_MAX) Malformed(AState, "its sizes add up to 2^31 bytes or more");
  }
  const int64_t T = ReadInt64(AState.Input);
  if (T != C)
    Malformed(AState, "its total of " + std::to_string(T) + " bytes is not the sum of its sizes, " +
                          std::to_string(C));
  AState.A = static_cast<int32_t>(T);
  AState.Store.SetPosition(0);
  if (AState.Store.GetSize() < T) AState.Store.SetSize(T);
  if (AState.Y > AState.CompletedLength) {
    AState.Completed = std::make_unique<std::atomic<bool>[]>(static_cast<size_t>(AState.Y));
    AState.Apart.resize(static_cast<size_t>(AState.Y));
    AState.CompletedLength = AState.Y;
  }
  for (int32_t i = 0; i < AState.Y; i++) AState.Completed[i].store(false, std::memory_order_relaxed);
  AState.C.store(0, std::memory_order_relaxed);
}

// A procedure that marks the run aborted when it fails, so that the threads waiting on it give up;
// the failure itself travels to the main thread through the task's Wait.
TProcedure Guarded(TDecodeState& AState, void (*AProc)(TDecodeState&)) {
  return [&AState, AProc] {
    try {
      AProc(AState);
    } catch (...) {
      AState.Aborted.store(true, std::memory_order_release);
      throw;
    }
  };
}

// Waits for every task of the group, the reader included, and only then passes on the first failure
// met, so that no task still runs on the state when the failure leaves Decode.
void WaitForGroup(TDecodeState& AState) {
  std::exception_ptr failure;
  auto keep = [&failure](auto&& AWait) {
    try {
      AWait();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  if (AState.N > 1) {
    std::vector<TTask*> workers;
    for (auto& task : AState.Task) workers.push_back(task.get());
    keep([&] { WaitForAll(workers); });
  }
  keep([&] { AState.Task2.Wait(); });
  keep([&] { AState.Task3.Wait(); });
  if (failure) std::rethrow_exception(failure);
}

void DecodeGroup(TDecodeState& AState) {
  AState.Group++;
  ReadGroupHeaders(AState);
  // Without the library no stream of the group can be rebuilt; say so before reading its data.
  if (OodleDLL::OodleLZ_Compress == nullptr)
    throw EStreamError("Cannot rebuild " + StreamName(AState, 0) + ": the codec library " +
                       (OodleDLL::DLLLoaded ? "has no compress entry" : "is not loaded"));
  try {
    AState.Task3.Perform(Guarded(AState, ReadInput));
    AState.Task3.Start();
    AState.Task2.Perform(Guarded(AState, WriteOutput));
    AState.Task2.Start();
    if (AState.N > 1) {
      AState.T1.store(-1, std::memory_order_relaxed);
      AState.T2.store(-1, std::memory_order_relaxed);
      for (auto& task : AState.Task) {
        task->Perform(Guarded(AState, Recompress));
        task->Start();
      }
    }
  } catch (...) {
    // A task that could not start (no thread) would leave the others waiting on it.
    AState.Aborted.store(true, std::memory_order_release);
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

}  // namespace

void Decode(TStream& AInput, TStream& AOutput, int32_t AProcessors, std::atomic<int64_t>* AStreamsWritten) {
  // Input is read unbuffered, so that nothing after the end marker is taken from it.
  RunWithGatheredOutput(AOutput, [&](TStream& AGathered) {
    TDecodeState state(AInput, AGathered, AProcessors > 0 ? AProcessors : platform::processor_count());
    state.StreamsWritten = AStreamsWritten;
    for (;;) {
      state.Y = ReadInt32(state.Input);
      if (state.Y < 0) break;  // any negative count ends the container; nothing after it is read
      if (state.Y == 0)
        CopyLengthPrefixed(state);
      else
        DecodeGroup(state);
    }
  });
}
