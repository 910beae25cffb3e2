// recompress.cpp - the rebuild of one stream: its decoded bytes compressed again with the recorded
// level, and the checks that the result is a stream that can be written.
#include "codec/oodle_dll.h"
#include "decoder/decode_state.h"

std::string StreamName(int64_t AGroup, int32_t AIndex) {
  return "stream " + std::to_string(AIndex) + " of stream group " + std::to_string(AGroup);
}

void CheckLibraryBound(int64_t AGroup) {
  if (OodleDLL::OodleLZ_Compress == nullptr)
    throw EStreamError("Cannot rebuild " + StreamName(AGroup, 0) + ": the codec library " +
                       (OodleDLL::DLLLoaded ? "has no compress entry" : "is not loaded"));
}

int32_t RebuildStream(const uint8_t* ADecoded, int32_t ASize, int32_t ALevel, TMemoryStream& AWork) {
  try {
    const int64_t room = 2 * static_cast<int64_t>(ASize);
    if (room > AWork.GetSize()) AWork.SetSize(room);
    return OodleDLL::Compress(ADecoded, ASize, AWork.Memory(), ALevel);
  } catch (...) {
    // A buffer that cannot grow or a failure raised inside the library: the writer reports the stream.
    return REBUILD_FAILED;
  }
}

std::string RebuildFailure(int32_t ASize, int32_t AResult) {
  if (AResult == REBUILD_FAILED) return "the codec library failed";
  if (AResult <= 0) return "the codec library returned " + std::to_string(AResult);
  if (AResult > 2 * static_cast<int64_t>(ASize))
    return "the codec library returned more bytes than its buffer holds";
  return {};
}

void CheckRebuilt(int64_t AGroup, int32_t AIndex, int32_t ASize, int32_t AResult) {
  const std::string why = RebuildFailure(ASize, AResult);
  if (!why.empty()) throw EStreamError("Cannot rebuild " + StreamName(AGroup, AIndex) + ": " + why);
}
