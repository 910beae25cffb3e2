// container_reader.h - reads a container stream item by item: the heads of its blocks, the checks
// that follow them, its end; and the headers of a stream group, with their checks.
#pragma once

#include <cstdint>
#include <string>

#include "buffers/info.h"
#include "buffers/stream.h"

enum class TItemKind {
  RawBlock,     // Length: the raw block's length, 0 or more; its bytes follow in the input
  StreamGroup,  // Count: its number of streams; its headers follow (ReadGroupHeaders)
  Check,        // Crc: the recorded CRC-32 of what block Block stands for, or with Running of the
                // input of its container from the container's start through that block; First: the
                // container's first check
  End,          // the end of the input, after the end marker of the last container in it
};

struct TItem {
  TItemKind Kind = TItemKind::End;
  int32_t Count = 0;
  int32_t Length = 0;
  int64_t Block = 0;  // the block read last, or the block checked: counted from 1, records not counted
  int64_t Group = 0;  // its stream group number, counted from 1; 0 for a raw block
  uint32_t Crc = 0;
  bool Running = false;
  bool First = false;     // a block or check: the first block of its container
  int64_t Container = 1;  // a check: the container it stands in, counted from 1
};

// Reads the container from AInput, forwards only. Check records are taken apart here: a container
// that holds none reads as one without them (any length of 0 or less copies nothing). Once a container
// has shown a check record, every block must be followed by its check and the end marker preceded by
// the closing record; a check record that is damaged or stands where none can raises an EStreamError
// that says where. Whoever writes a block's restored bytes compares their CRC-32 with the Check item
// that follows the block (VerifyBlock).
//
// Input that is not a container fails at its start: empty input, a first count below 0 other than the
// end marker -1, input whose first block fails to read and whose first bytes are the magic number
// of a compressed format ("The input is zstd data, ..."), and input whose first block, with no check
// record before it, reads as a stream group whose headers describe none ("The input is not a
// container: ..."). A damaged open record is told apart from these: its bytes still show where they
// would describe a group or a raw block, and a container whose checks begin without an open record,
// or whose checks fit the other check version, is damaged there. After an end marker the input must end, or
// go on with another container: one that begins with the open record, or an empty one (the end marker
// alone). Containers joined so are read as one input, as gzip members are: blocks and stream groups
// are counted on through them. Anything else after an end marker fails. One thread at a time.
class TContainerReader {
 public:
  explicit TContainerReader(TStream& AInput) : FInput(AInput) {}

  // The next item after the check records that are no items of their own, once what is unread of the
  // last block's body has been passed over. A raw block's length has been read, its bytes not.
  TItem Next();

  // Reads the AY record headers and the total of the stream group just met into AInfo (Option1 and
  // Size1 per row) and returns the total. Every size must be above 0 and the total must be their sum,
  // below 2^31: otherwise the group is malformed, and nothing of its data has been read. Option1 holds
  // the option byte as it is (0 to 255). The table grows one header at a time, so that memory follows
  // what the input holds.
  int32_t ReadGroupHeaders(int32_t AY, TInfo& AInfo);

  // The body of the block returned last, in container order. A raw block: its Length bytes
  // (ReadBytes, CopyBytes). A stream group, after its headers: its decoded data (ReadDecodedBytes,
  // the total in all, stream after stream), then its AY + 1 gaps, each its length (NextGap) and that
  // many bytes, read as a raw block's. Whatever of the body is still unread when NextGap or Next is
  // called is read and passed over.
  //
  // ACount (at most what is left of the decoded data) decoded bytes into ABytes.
  void ReadDecodedBytes(uint8_t* ABytes, int32_t ACount);
  // The length of the group's next gap (at most AY + 1 calls): the bytes that follow it, 0 when its
  // length is 0 or less.
  int32_t NextGap();
  // ACount (at most what is left of the raw block or gap) of its bytes into ABytes, in pieces of
  // COPY_PIECE bytes, each added to ARead once it is in place: after a failed read ARead tells how
  // many bytes came before the failure.
  void ReadBytes(uint8_t* ABytes, int32_t ACount, int32_t& ARead);
  // ACount (at most what is left) bytes of the raw block or gap copied unchanged to AOutput.
  void CopyBytes(TStream& AOutput, int32_t ACount);

  static constexpr int32_t COPY_PIECE = 131072;  // as a stream copy reads

  // The name of block ABlock of group AGroup (0 for a raw block), as the failure texts give it.
  static std::string Name(int64_t ABlock, int64_t AGroup);

  // Where the input ended, for an EInputEnded raised by a call of this reader: "inside block 12
  // (stream group 5)".
  std::string InputEndedWhere() const;
  // The whole failure text for such an end: the container is truncated there, or, where the block
  // that the input ended in is what a damaged open record reads as, damaged.
  std::string InputEndedText() const;

 private:
  std::string After() const;
  void BeginBlock();
  int32_t ReadFirstCount();
  bool FirstBlockUnchecked() const;
  // AOpenLike, when given, is set once the first header is read: whether it holds an open record's
  // length field.
  int32_t ReadGroupHeadersOf(int32_t AY, TInfo& AInfo, bool* AOpenLike);
  bool NextContainerFollows(const uint8_t* ARead, int32_t AReadCount);
  int32_t ReadUpTo(uint8_t* ABytes, int32_t ACount);
  void PassOverBytes();
  void PassOverBody();

  TStream& FInput;
  bool FStarted = false;               // the first count has been read
  const char* FFirstFormat = nullptr;  // the compressed format that the first four bytes name, if any
  bool FInside = false;                // the body of the block returned last is being read
  int64_t FContainers = 1;             // the containers begun, counted from 1
  int64_t FContainerBlocks = 0;        // blocks met in the current container
  int64_t FBlocks = 0;                 // blocks met
  int64_t FGroups = 0;                 // stream groups met
  int64_t FLastGroup = 0;              // the group number of the last block, 0 when a raw block
  bool FChecked = false;               // a check record has been met: the container has checks throughout
  bool FPending = false;               // the last block has not had its check yet
  bool FHalf = false;                  // the first record of a check has been met, not the second
  uint32_t FLowPayload = 0;            // that first record's payload
  bool FClosed = false;                // the closing record has been met
  uint32_t FVersion = 0;               // the open record's check version; 0 before one is met
  bool FLast = false;                  // the last record has been met (version 2): only the close may follow
  uint8_t FFirstBytes[4] = {};         // the input's first four bytes, once FStarted
  // The input's first block, with no check record before it, is what an open record whose tag byte
  // lost its top bit reads as: a raw block of the version's length (and a multiple of 2^24 more). No
  // container has another first raw block of such a length that is followed by anything but the end.
  bool FOpenLikeRaw = false;
  // The unread body of the block returned last.
  int64_t FDecodedLeft = 0;  // decoded bytes of the group
  int32_t FGapsLeft = 0;     // gaps of the group whose length has not been read
  int32_t FBytesLeft = 0;    // bytes of the raw block or of the gap met last
};

// The CRC-32 of the bytes restored for one block, and of everything restored through it.
struct TRestoredCrcs {
  uint32_t Block = 0;
  uint32_t Running = 0;
};

// The output of decode: passes every write through to its target and keeps the CRC-32 of the bytes
// written since the last TakeCrc. Used by one thread at a time, as the output it wraps.
class TRestoredOutput : public TStream {
 public:
  explicit TRestoredOutput(TStream& ATarget) : FTarget(ATarget) {}
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void* ABuffer, int32_t ACount) override;
  // The CRC-32 of what was written since the last call, which starts again from nothing, and of
  // everything written through it since the start of its container (AContainerStart: the bytes since
  // the last call are the first of a container).
  TRestoredCrcs TakeCrc(bool AContainerStart = false);

 protected:
  const char* ClassName() const override { return "TRestoredOutput"; }

 private:
  TStream& FTarget;
  uint32_t FCrc = 0;
  int64_t FLength = 0;
  uint32_t FRunning = 0;  // of everything written before the last TakeCrc
};

// Fails with the text that the restored bytes of ACheck's block differ from what encode read, unless
// ARestored, taken after the bytes restored for the block, holds the recorded CRC.
void VerifyBlock(const TItem& ACheck, const TRestoredCrcs& ARestored);
