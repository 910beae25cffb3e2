// container_reader.cpp - the container stream as decode reads it.
#include "container/container_reader.h"

#include "buffers/crc32.h"
#include "container/container_format.h"

int32_t TRestoredOutput::Write(const void* ABuffer, int32_t ACount) {
  const int32_t written = FTarget.Write(ABuffer, ACount);
  if (written > 0) {
    FCrc = CRC32(FCrc, ABuffer, static_cast<size_t>(written));
    FLength += written;
  }
  return written;
}

TRestoredCrcs TRestoredOutput::TakeCrc() {
  FRunning = CRC32Combine(FRunning, FCrc, FLength);
  const TRestoredCrcs crcs{FCrc, FRunning};
  FCrc = 0;
  FLength = 0;
  return crcs;
}

std::string TContainerReader::Name(int64_t ABlock, int64_t AGroup) { return Msg::BlockName(ABlock, AGroup); }

std::string TContainerReader::After() const {
  return FBlocks == 0 ? std::string("before the first block") : "after " + Name(FBlocks, FLastGroup);
}

// A first count that is negative ends an empty container, which is what a damaged top byte of the
// open record's zero count reads as. The four bytes after such a count are looked at: when they are the
// open record's length, the container was not empty, and restoring nothing would lose it silently.
// Anything else there (nothing, or another encoder's trailing bytes) leaves the count an end marker.
bool TContainerReader::OpenRecordFollows() {
  uint8_t bytes[4];
  int32_t got = 0;
  while (got < 4) {
    const int32_t n = FInput.Read(bytes + got, 4 - got);
    if (n <= 0) return false;
    got += n;
  }
  const int32_t length = LoadLE<int32_t>(bytes);
  return length == CheckLength(CHECK_TAG_OPEN, CHECK_VERSION) ||
         length == CheckLength(CHECK_TAG_OPEN, CHECK_VERSION_BLOCKS);
}

void TContainerReader::BeginBlock() {
  if (FClosed) throw EStreamError(Msg::CheckRecordMisplaced("before a block that follows the closing record"));
  if (FLast) throw EStreamError(Msg::CheckRecordMisplaced(After() + ": a last record before further blocks"));
  if (FHalf) throw EStreamError(Msg::CheckRecordDamaged(After()));
  if (FPending && FChecked) throw EStreamError(Msg::CheckRecordMissing(Name(FBlocks, FLastGroup)));
  FBlocks++;
  FPending = true;
}

TItem TContainerReader::Next() {
  for (;;) {
    const int32_t count = ReadInt32(FInput);
    if (count < 0) {
      // Any negative count ends the container; nothing after it is read, with one exception.
      if (FHalf) throw EStreamError(Msg::CheckRecordDamaged(After()));
      if (FChecked && !FClosed) throw EStreamError(Msg::ClosingRecordMissing(After()));
      if (FBlocks == 0 && !FChecked && OpenRecordFollows())
        throw EStreamError(Msg::CheckRecordDamaged(After() + " (the open record)"));
      return {.Kind = TItemKind::End, .Block = FBlocks};
    }
    if (FClosed) throw EStreamError(Msg::CheckRecordMisplaced("before the end marker: the closing record"));
    if (count > 0) {
      BeginBlock();
      FLastGroup = ++FGroups;
      return {.Kind = TItemKind::StreamGroup, .Count = count, .Block = FBlocks, .Group = FLastGroup};
    }
    const int32_t length = ReadInt32(FInput);
    if (length >= 0) {
      BeginBlock();
      FLastGroup = 0;
      return {.Kind = TItemKind::RawBlock, .Length = length, .Block = FBlocks};
    }
    const uint32_t payload = CheckPayload(length);
    switch (CheckTag(length)) {
      case CHECK_TAG_OPEN:
        if (FBlocks > 0 || FChecked) throw EStreamError(Msg::CheckRecordMisplaced(After() + ": an open record"));
        if (payload != CHECK_VERSION && payload != CHECK_VERSION_BLOCKS)
          throw EStreamError(Msg::CheckRecordDamaged(After()));
        FChecked = true;
        FVersion = payload;
        continue;
      case CHECK_TAG_LOW:
        if (!FPending || FHalf || FLast) throw EStreamError(Msg::CheckRecordMisplaced(After()));
        FHalf = true;
        FLowPayload = payload;
        continue;
      case CHECK_TAG_HIGH: {
        if (!FHalf) throw EStreamError(Msg::CheckRecordMisplaced(After()));
        uint32_t crc = 0;
        if (!CheckCrc(FLowPayload, payload, crc)) throw EStreamError(Msg::CheckRecordDamaged(After()));
        FHalf = false;
        FPending = false;
        FChecked = true;
        return {.Kind = TItemKind::Check,
                .Block = FBlocks,
                .Group = FLastGroup,
                .Crc = crc,
                .Running = FVersion == CHECK_VERSION};
      }
      case CHECK_TAG_LAST:
        // Only in version 2, once, after the last block's check: it repeats that check's low payload.
        // Elsewhere it is any other negative length.
        if (!FChecked && !FHalf) continue;
        if (FVersion != CHECK_VERSION || FHalf || FLast) throw EStreamError(Msg::CheckRecordDamaged(After()));
        if (FPending) throw EStreamError(Msg::CheckRecordMissing(Name(FBlocks, FLastGroup)));
        if (payload != FLowPayload)
          throw EStreamError(Msg::CheckRecordDamaged(After() + " (the last record)"));
        FLast = true;
        continue;
      case CHECK_TAG_CLOSE:
        if (FHalf) throw EStreamError(Msg::CheckRecordDamaged(After()));
        if (FPending) throw EStreamError(Msg::CheckRecordMissing(Name(FBlocks, FLastGroup)));
        if (payload != (static_cast<uint64_t>(FBlocks) & CHECK_PAYLOAD_MASK) ||
            (FVersion == CHECK_VERSION && !FLast))
          throw EStreamError(Msg::CheckRecordDamaged(After() + " (the closing record)"));
        FChecked = true;
        FClosed = true;
        continue;
      default:
        // A negative length that is no check record: in a container with checks only damage writes
        // one; in any other it copies nothing.
        if (FChecked || FHalf) throw EStreamError(Msg::CheckRecordDamaged(After()));
        continue;
    }
  }
}

int32_t TContainerReader::ReadGroupHeaders(int32_t AY, TInfo& AInfo) {
  const int64_t group = FGroups;
  int64_t C = 0;
  for (int32_t i = 0; i < AY; i++) {
    AInfo.Add();
    AInfo.Insert(Position1, static_cast<uint32_t>(C));
    AInfo.Insert(Option1, static_cast<uint32_t>(int32_t{ReadInt8(FInput)}));
    const int32_t S = ReadInt32(FInput);
    if (S <= 0) throw EStreamError(Msg::MalformedSize(group, i, S));
    AInfo.Insert(Size1, static_cast<uint32_t>(S));
    C += S;
    if (C > INT32_MAX) throw EStreamError(Msg::MalformedSizeSum(group));
  }
  const int64_t T = ReadInt64(FInput);
  if (T != C) throw EStreamError(Msg::MalformedTotal(group, T, C));
  return static_cast<int32_t>(T);
}

void VerifyBlock(const TItem& ACheck, const TRestoredCrcs& ARestored) {
  if ((ACheck.Running ? ARestored.Running : ARestored.Block) != ACheck.Crc)
    throw EStreamError(Msg::RestoredBytesDiffer(TContainerReader::Name(ACheck.Block, ACheck.Group)));
}

void CopyBytes(TStream& AInput, TStream& AOutput, int32_t ALength) {
  if (ALength > 0) AOutput.CopyFrom(AInput, ALength);
}

void CopyGap(TStream& AInput, TStream& AOutput) { CopyBytes(AInput, AOutput, ReadInt32(AInput)); }
