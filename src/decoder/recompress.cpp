// recompress.cpp - the rebuild worker: compresses each stream of a stream group again and puts the
// result back over the stream's decoded bytes for the writer.
#include <cassert>
#include <cstring>
#include <new>

#include "codec/oodle_dll.h"
#include "decoder/decode_state.h"

namespace {

// Why AResult is not a rebuilt stream of record AIndex; empty when it is one.
std::string RebuildFailure(const TDecodeState& AState, int32_t AIndex, int32_t AResult) {
  if (AResult == REBUILD_FAILED) return "the codec library failed";
  if (AResult <= 0) return "the codec library returned " + std::to_string(AResult);
  if (AResult > 2 * static_cast<int64_t>(AState.Info.Get(AIndex, Size1)))
    return "the codec library returned more bytes than its buffer holds";
  return {};
}

// Puts record AIndex's rebuilt stream, the first ARebuilt bytes of AWork, where the writer takes it
// from: over the start of the record's decoded bytes in Store, or, when it is longer than they are, into
// a buffer of its own, so that it never reaches into the next record. Returns ARebuilt, or
// REBUILD_FAILED when that buffer cannot be had.
int32_t PutBack(TDecodeState& AState, int32_t AIndex, const TMemoryStream& AWork, int32_t ARebuilt) {
  const uint32_t size = AState.Info.Get(AIndex, Size1);
  if (static_cast<uint32_t>(ARebuilt) <= size) {
    std::memcpy(AState.Store.Memory() + AState.Info.Get(AIndex, Position1), AWork.Memory(),
                static_cast<size_t>(ARebuilt));
    return ARebuilt;
  }
  std::unique_ptr<uint8_t[]> apart(new (std::nothrow) uint8_t[static_cast<size_t>(ARebuilt)]);
  if (!apart) return REBUILD_FAILED;
  std::memcpy(apart.get(), AWork.Memory(), static_cast<size_t>(ARebuilt));
  AState.Apart[static_cast<size_t>(AIndex)] = std::move(apart);
  return ARebuilt;
}

}  // namespace

std::string StreamName(const TDecodeState& AState, int32_t AIndex) {
  return "stream " + std::to_string(AIndex) + " of stream group " + std::to_string(AState.Group);
}

int32_t RebuildRecord(const TDecodeState& AState, int32_t AIndex, TMemoryStream& AWork) {
  const uint32_t position = AState.Info.Get(AIndex, Position1);
  const uint32_t size = AState.Info.Get(AIndex, Size1);
  const auto level = static_cast<int32_t>(AState.Info.Get(AIndex, Option1));
  int32_t rebuilt = 0;
  try {
    const int64_t room = 2 * static_cast<int64_t>(size);
    if (room > AWork.GetSize()) AWork.SetSize(room);
    rebuilt = OodleDLL::Compress(AState.Store.Memory() + position, static_cast<int32_t>(size), AWork.Memory(),
                                 level);
  } catch (...) {
    // A buffer that cannot grow or a failure raised inside the library: the writer reports the stream.
    rebuilt = REBUILD_FAILED;
  }
  return rebuilt;
}

void CheckRebuilt(const TDecodeState& AState, int32_t AIndex, int32_t AResult) {
  const std::string why = RebuildFailure(AState, AIndex, AResult);
  if (!why.empty()) throw EStreamError("Cannot rebuild " + StreamName(AState, AIndex) + ": " + why);
}

void Recompress(TDecodeState& AState) {
  const int32_t v = AState.T1.fetch_add(1, std::memory_order_relaxed) + 1;
  assert(v >= 0 && v < AState.N);
  TMemoryStream& work = *AState.Work[static_cast<size_t>(v)];
  for (;;) {
    if (AState.Aborted.load(std::memory_order_acquire)) return;
    const int32_t i = AState.T2.fetch_add(1, std::memory_order_relaxed) + 1;
    if (i >= AState.Y) return;
    const int64_t end = static_cast<int64_t>(AState.Info.Get(i, Position1)) + AState.Info.Get(i, Size1);
    if (!WaitUntil(
            AState, [&] { return AState.C.load(std::memory_order_acquire) >= end; }, 1))
      return;
    int32_t rebuilt = RebuildRecord(AState, i, work);
    if (RebuildFailure(AState, i, rebuilt).empty()) rebuilt = PutBack(AState, i, work, rebuilt);
    AState.Info.Update(i, Size2, static_cast<uint32_t>(rebuilt));
    AState.Completed[i].store(true, std::memory_order_release);
  }
}
