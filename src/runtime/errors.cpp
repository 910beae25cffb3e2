// errors.cpp - the failure texts that take values.
#include "runtime/errors.h"

EOutOfMemory::EOutOfMemory(const std::string& AWhile)
    : EStreamError(std::string(Msg::OUT_OF_MEMORY) + " while " + AWhile) {}

EOutOfMemory::EOutOfMemory() : EStreamError(Msg::OUT_OF_MEMORY) {}

EInputEnded::EInputEnded() : EStreamError(Msg::StreamReadError(Msg::INPUT_ENDED)) {}

namespace Msg {

std::string StreamReadError(const std::string& ACause) {
  return ACause.empty() ? std::string(STREAM_READ_ERROR) : std::string(STREAM_READ_ERROR) + ": " + ACause;
}

std::string StreamWriteError(const std::string& ACause) {
  return ACause.empty() ? std::string(STREAM_WRITE_ERROR) : std::string(STREAM_WRITE_ERROR) + ": " + ACause;
}

std::string WritingNotSupported(const char* AClassName) {
  return std::string("Writing to ") + AClassName + " is not supported";
}

std::string StreamName(int64_t AGroup, int32_t AIndex) {
  return "stream " + std::to_string(AIndex) + " of stream group " + std::to_string(AGroup);
}

namespace {
std::string Malformed(int64_t AGroup, const std::string& AWhat) {
  return "Malformed stream group " + std::to_string(AGroup) + ": " + AWhat;
}
}  // namespace

std::string MalformedSize(int64_t AGroup, int32_t AIndex, int32_t ASize) {
  return Malformed(AGroup, StreamName(AGroup, AIndex) + " has a size of " + std::to_string(ASize));
}

std::string MalformedSizeSum(int64_t AGroup) {
  return Malformed(AGroup, "its sizes add up to 2^31 bytes or more");
}

std::string MalformedTotal(int64_t AGroup, int64_t ATotal, int64_t ASum) {
  return Malformed(AGroup, "its total of " + std::to_string(ATotal) + " bytes is not the sum of its sizes, " +
                               std::to_string(ASum));
}

std::string UnknownOption(int64_t AGroup, int32_t AIndex, uint8_t AValue) {
  return "Unknown option value " + std::to_string(AValue) + " of " + StreamName(AGroup, AIndex) +
         ": no codec and level of this program's";
}

std::string LibraryReturned(int32_t AResult) {
  return "the codec library returned " + std::to_string(AResult);
}

std::string CannotRebuild(int64_t AGroup, int32_t AIndex, const std::string& AWhy) {
  return "Cannot rebuild " + StreamName(AGroup, AIndex) + ": " + AWhy;
}

std::string RebuildingStream(int64_t AGroup, int32_t AIndex) {
  return "rebuilding " + StreamName(AGroup, AIndex);
}

std::string BlockName(int64_t ABlock, int64_t AGroup) {
  return "block " + std::to_string(ABlock) +
         (AGroup > 0 ? " (stream group " + std::to_string(AGroup) + ")" : std::string(" (raw block)"));
}

std::string RestoredBytesDiffer(const std::string& ABlockName) {
  return "The restored bytes of " + ABlockName +
         " differ from what encode read; a different codec library from the one encode used is the "
         "likely cause";
}

std::string CheckRecordDamaged(const std::string& AWhere) {
  return "Damaged container: the check record " + AWhere + " is damaged";
}

std::string CheckRecordMisplaced(const std::string& AWhere) {
  return "Damaged container: a check record stands " + AWhere + ", where none can";
}

std::string CheckRecordMissing(const std::string& ABlockName) {
  return "Damaged container: " + ABlockName + " is not followed by its check record";
}

std::string ClosingRecordMissing(const std::string& AWhere) {
  return "Damaged container: it ends " + AWhere + " without its closing check record";
}

std::string OpenRecordDamaged(int64_t AContainer) {
  return CheckRecordDamaged("before the first block" +
                            (AContainer > 1 ? " of container " + std::to_string(AContainer) : std::string()) +
                            " (the open record)");
}

std::string TruncatedContainer(const std::string& AWhere) {
  return "Truncated container: the input ends " + AWhere;
}

std::string ForeignFormat(const std::string& AWhere, const char* AFormat) {
  return AWhere + " is " + AFormat + " data, not a container: decompress it first";
}

std::string NotAContainer(const std::string& AWhere, const std::string& AWhy) {
  return AWhere + " is not a container: " + AWhy;
}

std::string UnknownArgument(const std::string& AArgument) {
  const bool capital = AArgument == "E" || AArgument == "D";
  return "unknown argument '" + AArgument + "'" + (capital ? " (the modes are lower case: e and d)" : "");
}

std::string SurplusArgument(const std::string& AArgument, const std::string& AAfter) {
  return "surplus argument '" + AArgument + "' after '" + AAfter + "'";
}

std::string NoLibraryWarning(const std::string& AWhy, char AMode) {
  return "warning: no codec library loaded: " + AWhy +
         (AMode == 'e' ? "; e replaces no stream" : "; d restores only containers without replaced streams");
}

}  // namespace Msg
