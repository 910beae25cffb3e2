// container_reader.cpp - the container stream as decode reads it.
#include "container/container_reader.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdio>
#include <vector>

#include "buffers/crc32.h"
#include "container/container_format.h"
#include "container/foreign_format.h"

int32_t TRestoredOutput::Write(const void* ABuffer, int32_t ACount) {
  const int32_t written = FTarget.Write(ABuffer, ACount);
  if (written > 0) {
    FCrc = CRC32(FCrc, ABuffer, static_cast<size_t>(written));
    FLength += written;
  }
  return written;
}

TRestoredCrcs TRestoredOutput::TakeCrc(bool AContainerStart) {
  // Joined containers: each container's checks run from its own start.
  if (AContainerStart) FRunning = 0;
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

std::string TContainerReader::InputEndedText() const {
  if (FOpenLikeRaw) return Msg::OpenRecordDamaged(1);
  return Msg::TruncatedContainer(InputEndedWhere());
}

std::string TContainerReader::InputEndedWhere() const {
  if (FInside) return "inside " + Name(FBlocks, FLastGroup);
  if (FBlocks == 0) return "before the first block";
  return "after " + Name(FBlocks, FLastGroup) + ", before the end marker";
}

// Reads up to ACount bytes, fewer only at the end of the input; returns how many.
int32_t TContainerReader::ReadUpTo(uint8_t* ABytes, int32_t ACount) {
  int32_t got = 0;
  while (got < ACount) {
    const int32_t n = FInput.Read(ABytes + got, ACount - got);
    if (n <= 0) break;
    got += n;
  }
  return got;
}

namespace {

std::string HexBytes(const uint8_t* ABytes, int32_t ACount) {
  std::string text;
  for (int32_t i = 0; i < ACount; i++) {
    char hex[4];
    std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : " %02X", ABytes[i]);
    text += hex;
  }
  return text;
}

const char* const THE_INPUT = "The input";

// The length field of an open record, of either check version.
bool IsOpenRecordLength(int32_t ALength) {
  return ALength == CheckLength(CHECK_TAG_OPEN, CHECK_VERSION) ||
         ALength == CheckLength(CHECK_TAG_OPEN, CHECK_VERSION_BLOCKS);
}
constexpr int32_t NEXT_CONTAINER = INT32_MIN;

// Whether the eight bytes at ABytes differ from an open record of either version in one byte.
bool OneByteFromOpenRecord(const uint8_t* ABytes) {
  for (const uint32_t version : {CHECK_VERSION, CHECK_VERSION_BLOCKS}) {
    uint8_t open[8] = {};
    StoreLE(open + 4, CheckLength(CHECK_TAG_OPEN, version));
    int32_t differ = 0;
    for (int i = 0; i < 8; i++) differ += ABytes[i] != open[i] ? 1 : 0;
    if (differ == 1) return true;
  }
  return false;
}

// The length of a raw block that an open record whose tag byte lost its top bit reads as.
bool IsOpenLikeRawLength(int32_t ALength) {
  const uint32_t payload = CheckPayload(ALength);
  return ALength > 0 && (payload == CHECK_VERSION || payload == CHECK_VERSION_BLOCKS);
}

// A stream group whose headers do not describe one: its sizes or its total. Raised and caught inside
// the reader, which says what it was.
class EMalformedGroup : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

}  // namespace

// The first count of the input, which tells a container from anything else. Below 0 it is END_MARKER
// when the input is an empty container, NEXT_CONTAINER when another container follows that.
int32_t TContainerReader::ReadFirstCount() {
  uint8_t bytes[8];
  const int32_t got = ReadUpTo(bytes, 4);
  if (got == 0) throw EStreamError(Msg::INPUT_EMPTY);
  if (got < 4)
    throw EStreamError(Msg::NotAContainer(THE_INPUT, "it is only " + std::to_string(got) + " bytes long"));
  FFirstFormat = ForeignFormatName(bytes, 4);
  std::copy(bytes, bytes + 4, FFirstBytes);
  const int32_t count = LoadLE<int32_t>(bytes);
  if (count >= 0) return count;
  // A negative first count ends an empty container, which is what a damaged top byte of the open
  // record's zero count reads as: when the open record's length follows, the container was not empty,
  // and restoring nothing would lose it silently.
  const int32_t after = ReadUpTo(bytes + 4, 4);
  if (after == 4 && IsOpenRecordLength(LoadLE<int32_t>(bytes + 4)))
    throw EStreamError(Msg::OpenRecordDamaged(1));
  if (FFirstFormat != nullptr) throw EStreamError(Msg::ForeignFormat(THE_INPUT, FFirstFormat));
  if (count != END_MARKER)
    throw EStreamError(Msg::NotAContainer(
        THE_INPUT, "its first count is " + std::to_string(count) +
                       ", where a container begins with 0, a stream count or the end marker -1"));
  return NextContainerFollows(bytes + 4, after) ? NEXT_CONTAINER : END_MARKER;
}

// Called after an end marker, with the AReadCount bytes after it that were read already: true when
// another container follows (its open record has been read), false when the input ends there. Empty
// containers (an end marker alone) between are passed over; anything else fails.
bool TContainerReader::NextContainerFollows(const uint8_t* ARead, int32_t AReadCount) {
  for (;;) {
    uint8_t bytes[8];
    for (int32_t i = 0; i < AReadCount; i++) bytes[i] = ARead[i];
    int32_t got = AReadCount + ReadUpTo(bytes + AReadCount, 4 - AReadCount);
    AReadCount = 0;
    if (got == 0) return false;
    const std::string where = "What follows the end marker of container " + std::to_string(FContainers);
    if (got == 4 && LoadLE<int32_t>(bytes) == END_MARKER) {
      FContainers++;
      continue;
    }
    const bool raw = got == 4 && LoadLE<int32_t>(bytes) == RAW_BLOCK_COUNT;
    if (got == 4) got += ReadUpTo(bytes + 4, 4);
    if (raw && got == 8 && IsOpenRecordLength(LoadLE<int32_t>(bytes + 4))) {
      FContainers++;
      FContainerBlocks = 0;
      FChecked = true;
      FVersion = CheckPayload(LoadLE<int32_t>(bytes + 4));
      FLast = false;
      FLowPayload = 0;
      FPending = false;
      FHalf = false;
      FClosed = false;
      return true;
    }
    // All but one byte of an open record: the next container's, damaged.
    if (got == 8 && OneByteFromOpenRecord(bytes)) throw EStreamError(Msg::OpenRecordDamaged(FContainers + 1));
    if (const char* format = ForeignFormatName(bytes, static_cast<size_t>(got)))
      throw EStreamError(Msg::ForeignFormat(where, format));
    // As many bytes as tell what they are: all eight after a raw block's count, else the count's four.
    const int32_t shown = raw ? got : std::min(got, 4);
    throw EStreamError(Msg::NotAContainer(
        where, "it begins with " + HexBytes(bytes, shown) + ", not with a container's open check record"));
  }
}

void TContainerReader::BeginBlock() {
  if (FClosed)
    throw EStreamError(Msg::CheckRecordMisplaced("before a block that follows the closing record"));
  if (FLast) throw EStreamError(Msg::CheckRecordMisplaced(After() + ": a last record before further blocks"));
  if (FHalf) throw EStreamError(Msg::CheckRecordDamaged(After()));
  if (FPending && FChecked) throw EStreamError(Msg::CheckRecordMissing(Name(FBlocks, FLastGroup)));
  FBlocks++;
  FContainerBlocks++;
  FPending = true;
  FInside = true;
}

TItem TContainerReader::Next() {
  // What is left of the last block's body is still inside it.
  PassOverBody();
  FInside = false;
  for (;;) {
    int32_t count = 0;
    if (!FStarted) {
      FStarted = true;
      count = ReadFirstCount();
      if (count == NEXT_CONTAINER) continue;
      if (count < 0) return {.Kind = TItemKind::End, .Block = FBlocks};
    } else {
      count = ReadInt32(FInput);
      if (FOpenLikeRaw && count != END_MARKER) throw EStreamError(Msg::OpenRecordDamaged(1));
      FOpenLikeRaw = false;
    }
    if (count < 0) {
      // Any negative count ends the container; what follows it must be another container or nothing.
      if (FHalf) throw EStreamError(Msg::CheckRecordDamaged(After()));
      if (FChecked && !FClosed) throw EStreamError(Msg::ClosingRecordMissing(After()));
      if (NextContainerFollows(nullptr, 0)) continue;
      return {.Kind = TItemKind::End, .Block = FBlocks};
    }
    if (FClosed) throw EStreamError(Msg::CheckRecordMisplaced("before the end marker: the closing record"));
    if (count > 0) {
      BeginBlock();
      FLastGroup = ++FGroups;
      return {.Kind = TItemKind::StreamGroup,
              .Count = count,
              .Block = FBlocks,
              .Group = FLastGroup,
              .First = FContainerBlocks == 1};
    }
    const int32_t length = ReadInt32(FInput);
    if (length >= 0) {
      BeginBlock();
      FLastGroup = 0;
      FBytesLeft = length;
      FOpenLikeRaw = FirstBlockUnchecked() && IsOpenLikeRawLength(length);
      return {
          .Kind = TItemKind::RawBlock, .Length = length, .Block = FBlocks, .First = FContainerBlocks == 1};
    }
    const uint32_t payload = CheckPayload(length);
    switch (CheckTag(length)) {
      case CHECK_TAG_OPEN:
        if (FContainerBlocks > 0 || FChecked)
          throw EStreamError(Msg::CheckRecordMisplaced(After() + ": an open record"));
        if (payload != CHECK_VERSION && payload != CHECK_VERSION_BLOCKS)
          throw EStreamError(Msg::CheckRecordDamaged(After()));
        FChecked = true;
        FVersion = payload;
        continue;
      case CHECK_TAG_LOW:
        if (!FPending || FHalf || FLast) throw EStreamError(Msg::CheckRecordMisplaced(After()));
        // Every container with checks begins with its open record.
        if (FVersion == 0) throw EStreamError(Msg::OpenRecordDamaged(FContainers));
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
                .Running = FVersion == CHECK_VERSION,
                .First = FContainerBlocks == 1,
                .Container = FContainers};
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
        if (payload != (static_cast<uint64_t>(FContainerBlocks) & CHECK_PAYLOAD_MASK) ||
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

bool TContainerReader::FirstBlockUnchecked() const { return FContainers == 1 && FBlocks == 1 && !FChecked; }

int32_t TContainerReader::ReadGroupHeaders(int32_t AY, TInfo& AInfo) {
  // The input's first block with no check record before it: a group whose headers describe none
  // means that the input is no container, or, when the first header holds an open record's length,
  // that its open record is damaged (then also when the input ends inside them). The first block of
  // input that begins with a compressed format's magic number is no stream group either.
  if (FirstBlockUnchecked()) {
    bool openLike = false;
    try {
      return ReadGroupHeadersOf(AY, AInfo, &openLike);
    } catch (const EMalformedGroup&) {
      // An input that ends inside these headers stays a truncated container, as it always was.
    } catch (const EStreamError&) {
      if (FFirstFormat == nullptr && !openLike) throw;
    }
    if (openLike) throw EStreamError(Msg::OpenRecordDamaged(1));
    if (FFirstFormat != nullptr) throw EStreamError(Msg::ForeignFormat(THE_INPUT, FFirstFormat));
    throw EStreamError(Msg::NotAContainer(THE_INPUT, "it begins with " + HexBytes(FFirstBytes, 4) +
                                                         ", and what follows is no stream group's headers"));
  }
  return ReadGroupHeadersOf(AY, AInfo, nullptr);
}

int32_t TContainerReader::ReadGroupHeadersOf(int32_t AY, TInfo& AInfo, bool* AOpenLike) {
  const int64_t group = FGroups;
  int64_t C = 0;
  for (int32_t i = 0; i < AY; i++) {
    AInfo.Add();
    const auto option = static_cast<uint8_t>(ReadInt8(FInput));
    AInfo.Insert(Option1, option);
    const int32_t S = ReadInt32(FInput);
    // The option byte and the size's low three bytes are where an open record's length would lie.
    if (i == 0 && AOpenLike != nullptr)
      *AOpenLike = IsOpenRecordLength(static_cast<int32_t>(static_cast<uint32_t>(S) << 8 | option));
    if (S <= 0) throw EMalformedGroup(Msg::MalformedSize(group, i, S));
    AInfo.Insert(Size1, static_cast<uint32_t>(S));
    C += S;
    if (C > INT32_MAX) throw EMalformedGroup(Msg::MalformedSizeSum(group));
  }
  const int64_t T = ReadInt64(FInput);
  if (T != C) throw EMalformedGroup(Msg::MalformedTotal(group, T, C));
  FDecodedLeft = T;
  FGapsLeft = AY + 1;
  return static_cast<int32_t>(T);
}

void TContainerReader::ReadDecodedBytes(uint8_t* ABytes, int32_t ACount) {
  assert(ACount >= 0 && ACount <= FDecodedLeft);
  FInput.ReadBuffer(ABytes, ACount);
  FDecodedLeft -= ACount;
}

int32_t TContainerReader::NextGap() {
  assert(FDecodedLeft == 0 && FGapsLeft > 0);
  PassOverBytes();
  const int32_t length = ReadInt32(FInput);
  FGapsLeft--;
  FBytesLeft = std::max(length, 0);
  return FBytesLeft;
}

void TContainerReader::ReadBytes(uint8_t* ABytes, int32_t ACount, int32_t& ARead) {
  assert(ACount >= 0 && ACount <= FBytesLeft);
  for (int32_t done = 0; done < ACount;) {
    const int32_t n = std::min(ACount - done, COPY_PIECE);
    FInput.ReadBuffer(ABytes + done, n);
    done += n;
    FBytesLeft -= n;
    ARead += n;
  }
}

void TContainerReader::CopyBytes(TStream& AOutput, int32_t ACount) {
  assert(ACount >= 0 && ACount <= FBytesLeft);
  if (ACount == 0) return;
  FBytesLeft -= ACount;
  AOutput.CopyFrom(FInput, ACount);
}

// Reads and drops what is left of the raw block or gap met last.
void TContainerReader::PassOverBytes() {
  if (FBytesLeft == 0) return;
  std::vector<uint8_t> piece(static_cast<size_t>(std::min(FBytesLeft, COPY_PIECE)));
  int32_t read = 0;
  while (FBytesLeft > 0) ReadBytes(piece.data(), std::min(FBytesLeft, COPY_PIECE), read);
}

// Reads and drops what is left of the body of the block returned last.
void TContainerReader::PassOverBody() {
  if (FDecodedLeft > 0) {
    std::vector<uint8_t> piece(static_cast<size_t>(std::min<int64_t>(FDecodedLeft, COPY_PIECE)));
    while (FDecodedLeft > 0)
      ReadDecodedBytes(piece.data(), static_cast<int32_t>(std::min<int64_t>(FDecodedLeft, COPY_PIECE)));
  }
  PassOverBytes();
  while (FGapsLeft > 0) {
    NextGap();
    PassOverBytes();
  }
}

void VerifyBlock(const TItem& ACheck, const TRestoredCrcs& ARestored) {
  if ((ACheck.Running ? ARestored.Running : ARestored.Block) == ACheck.Crc) return;
  // Checks that fit the other version's rule: the bytes are right, and the open record's version is
  // what is damaged.
  if ((ACheck.Running ? ARestored.Block : ARestored.Running) == ACheck.Crc)
    throw EStreamError(Msg::OpenRecordDamaged(ACheck.Container));
  throw EStreamError(Msg::RestoredBytesDiffer(TContainerReader::Name(ACheck.Block, ACheck.Group)));
}
