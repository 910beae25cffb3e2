// container_writer.h - writes a container stream: its blocks, each followed by the check records of
// the input bytes it stands for, and its end.
#pragma once

#include <cstdint>
#include <span>

#include "buffers/stream.h"

// A stream of a stream group, as its header holds it.
struct TGroupRecord {
  uint8_t Option;  // the level the stream is rebuilt with, low 8 bits
  int32_t Size;    // its decoded length, above 0
};

// Writes one container stream to AOutput, strictly forwards. The open record goes out before the
// first block; each block's check carries the CRC-32 of the input from its start through the block;
// a container without blocks is the end marker alone. The input bytes of raw blocks
// and gaps are written with WriteLasting: they must stay as they are until AOutput has passed them
// on. One thread at a time.
class TContainerWriter {
 public:
  explicit TContainerWriter(TStream& AOutput) : FOutput(AOutput) {}

  // A raw block of ALength (0 or more) input bytes at AData, and its check. Each call that takes
  // input bytes takes their CRC-32 (ACrc) too, which the caller knows already.
  void RawBlock(const uint8_t* AData, int32_t ALength, uint32_t ACrc);

  // A stream group, in this order: GroupHeader (the total is the sum of the sizes); DecodedData for
  // each stream; then for gap 0, stream 0, gap 1, ..., stream n - 1, gap n: Gap with the input bytes
  // of the gap, StoodFor with the length and CRC-32 of the stream's input bytes (only counted in the
  // check); EndGroup.
  void GroupHeader(std::span<const TGroupRecord> ARecords);
  void DecodedData(const uint8_t* AData, int32_t ALength);
  void Gap(const uint8_t* AData, int32_t ALength, uint32_t ACrc);
  void StoodFor(int32_t ALength, uint32_t ACrc);
  void EndGroup();

  // The closing record, when blocks were written, and the end marker.
  void End();

 private:
  void BeginBlock();
  void WriteCheck(uint8_t ATag, uint32_t APayload);
  void EndBlock();

  TStream& FOutput;
  int64_t FBlocks = 0;    // blocks begun
  uint32_t FCrc = 0;      // the CRC-32 of the input bytes the current block stands for, so far
  int64_t FLength = 0;    // and their number
  uint32_t FRunning = 0;  // the CRC-32 of the input through the last block ended
};
