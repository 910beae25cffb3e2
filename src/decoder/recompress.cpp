// recompress.cpp - the rebuild of one stream: its decoded bytes compressed again with the recorded
// level, and the checks that the result is a stream that can be written.
#include "decoder/recompress.h"

#include "codec/oodle_dll.h"

void CheckLibraryBound(int64_t AGroup) {
  if (OodleDLL::OodleLZ_Compress == nullptr)
    throw EStreamError(Msg::CannotRebuild(
        AGroup, 0, OodleDLL::DLLLoaded ? Msg::LIBRARY_WITHOUT_COMPRESS : Msg::LIBRARY_NOT_LOADED));
}

int32_t RebuildStream(const uint8_t* ADecoded, int32_t ASize, int32_t ALevel, TMemoryStream& AWork) {
  try {
    if (OodleDLL::CompressRoom(ASize) > AWork.GetSize()) AWork.SetSize(OodleDLL::CompressRoom(ASize));
  } catch (...) {
    return REBUILD_NO_MEMORY;  // the writer reports the stream
  }
  try {
    return OodleDLL::Compress(ADecoded, ASize, AWork.Memory(), ALevel);
  } catch (...) {
    return REBUILD_FAILED;  // a failure raised inside the library: the writer reports the stream
  }
}

std::string RebuildFailure(int32_t ASize, int32_t AResult) {
  if (AResult == REBUILD_FAILED) return Msg::LIBRARY_FAILED;
  if (AResult == REBUILD_NO_MEMORY) return Msg::OUT_OF_MEMORY;
  if (AResult <= 0) return Msg::LibraryReturned(AResult);
  if (AResult > OodleDLL::CompressRoom(ASize)) return Msg::LIBRARY_OVERRAN;
  return {};
}

void CheckRebuilt(int64_t AGroup, int32_t AIndex, int32_t ASize, int32_t AResult) {
  if (AResult == REBUILD_NO_MEMORY) throw EOutOfMemory(Msg::RebuildingStream(AGroup, AIndex));
  const std::string why = RebuildFailure(ASize, AResult);
  if (!why.empty()) throw EStreamError(Msg::CannotRebuild(AGroup, AIndex, why));
}
