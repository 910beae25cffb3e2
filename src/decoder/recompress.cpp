// recompress.cpp - the rebuild of one stream: its decoded bytes compressed again with the recorded
// level, and the checks that the result is a stream that can be written.
#include "decoder/recompress.h"

#include "codec/levels.h"
#include "codec/oodle_dll.h"
#include "platform/platform.h"

namespace {

// A library that fails for want of memory wanted some megabytes: when this much cannot be had right
// after, the process is short of memory.
constexpr size_t PROBE_BYTES = size_t{16} << 20;

bool memory_short() {
  void* probe = platform::allocate_pages(PROBE_BYTES);
  if (probe == nullptr) return true;
  platform::free_pages(probe, PROBE_BYTES);
  return false;
}

}  // namespace

void TakeOptionValues(int64_t AGroup, TInfo& AInfo) {
  for (int32_t i = 0; i < AInfo.Count(); i++) {
    const auto byte = static_cast<uint8_t>(AInfo.Get(i, Option1));
    const int32_t option = OptionOfByte(byte);
    if (!IsKnownOption(option)) throw EStreamError(Msg::UnknownOption(AGroup, i, byte));
    AInfo.Update(i, Option1, static_cast<uint32_t>(option));
  }
}

void CheckLibraryBound(int64_t AGroup) {
  if (OodleDLL::OodleLZ_Compress == nullptr)
    throw EStreamError(Msg::CannotRebuild(
        AGroup, 0, OodleDLL::DLLLoaded ? Msg::LIBRARY_WITHOUT_COMPRESS : Msg::LIBRARY_NOT_LOADED));
}

TRebuilt RebuildStream(const uint8_t* ADecoded, int32_t ASize, int32_t AOption, TMemoryStream& AWork) {
  // A failure is recorded, not raised: the writer reports the stream when its turn comes.
  TRebuilt rebuilt;
  try {
    const int64_t room = OodleDLL::CompressRoom(ASize) + OodleDLL::BUFFER_SLACK;
    if (room > AWork.GetSize()) AWork.SetSize(room);
  } catch (...) {
    rebuilt.Outcome = TRebuilt::TOutcome::NoMemory;
    return rebuilt;
  }
  try {
    rebuilt.Result =
        OodleDLL::Compress(ADecoded, ASize, AWork.Memory(), LevelOf(AOption), CodecIdOf(AOption));
  } catch (...) {
    rebuilt.Outcome = TRebuilt::TOutcome::Failed;
  }
  const bool failed = rebuilt.Outcome == TRebuilt::TOutcome::Failed || rebuilt.Result <= 0;
  if (failed && memory_short()) rebuilt.Outcome = TRebuilt::TOutcome::Starved;
  return rebuilt;
}

std::string RebuildFailure(int32_t ASize, const TRebuilt& ARebuilt) {
  switch (ARebuilt.Outcome) {
    case TRebuilt::TOutcome::Failed: return Msg::LIBRARY_FAILED;
    case TRebuilt::TOutcome::NoMemory: return Msg::OUT_OF_MEMORY;
    case TRebuilt::TOutcome::Starved: return Msg::LIBRARY_SHORT_OF_MEMORY;
    case TRebuilt::TOutcome::Returned: break;
  }
  if (ARebuilt.Result <= 0) return Msg::LibraryReturned(ARebuilt.Result);
  if (ARebuilt.Result > OodleDLL::CompressRoom(ASize)) return Msg::LIBRARY_OVERRAN;
  return {};
}

void CheckRebuilt(int64_t AGroup, int32_t AIndex, int32_t ASize, const TRebuilt& ARebuilt) {
  if (ARebuilt.Outcome == TRebuilt::TOutcome::NoMemory)
    throw EOutOfMemory(Msg::RebuildingStream(AGroup, AIndex));
  const std::string why = RebuildFailure(ASize, ARebuilt);
  if (!why.empty()) throw EStreamError(Msg::CannotRebuild(AGroup, AIndex, why));
}
