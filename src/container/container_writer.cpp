// container_writer.cpp - the container stream as encode writes it.
#include "container/container_writer.h"

#include <cassert>

#include "buffers/crc32.h"
#include "container/container_format.h"

// FRunning is not reset here: it carries on over the blocks, while FCrc and FLength start again
// for each.
void TContainerWriter::BeginBlock() {
  if (FBlocks == 0) WriteCheck(CHECK_TAG_OPEN, CHECK_VERSION);
  FBlocks++;
  FCrc = 0;
  FLength = 0;
}

// A check record is shaped like a raw block whose length field holds tag and payload; no bytes
// follow it.
void TContainerWriter::WriteCheck(uint8_t ATag, uint32_t APayload) {
  WriteInt32(FOutput, RAW_BLOCK_COUNT);
  WriteInt32(FOutput, CheckLength(ATag, APayload));
}

void TContainerWriter::EndBlock() {
  // Extends the running CRC by the block's own without rereading its bytes; FLength must count
  // exactly the bytes behind FCrc.
  FRunning = CRC32Combine(FRunning, FCrc, FLength);
  // The low part goes first: the reader keeps it until the high part completes the CRC.
  WriteCheck(CHECK_TAG_LOW, CheckLowPayload(FRunning));
  WriteCheck(CHECK_TAG_HIGH, CheckHighPayload(FRunning));
}

void TContainerWriter::RawBlock(const uint8_t* AData, int32_t ALength, uint32_t ACrc) {
  assert(ALength >= 0);
  BeginBlock();
  WriteInt32(FOutput, RAW_BLOCK_COUNT);
  Gap(AData, ALength, ACrc);
  EndBlock();
}

void TContainerWriter::GroupHeader(std::span<const TGroupRecord> ARecords) {
  assert(!ARecords.empty());
  BeginBlock();
  WriteInt32(FOutput, static_cast<int32_t>(ARecords.size()));
  int64_t total = 0;
  for (const TGroupRecord& record : ARecords) {
    assert(record.Size > 0);
    FOutput.WriteBuffer(&record.Option, 1);
    WriteInt32(FOutput, record.Size);
    total += record.Size;
  }
  WriteInt64(FOutput, total);
}

void TContainerWriter::DecodedData(const uint8_t* AData, int32_t ALength) {
  FOutput.WriteBuffer(AData, ALength);
}

void TContainerWriter::Gap(const uint8_t* AData, int32_t ALength, uint32_t ACrc) {
  // Written even when 0, since the reader expects a length for each gap.
  WriteInt32(FOutput, ALength);
  if (ALength > 0) {
    FCrc = CRC32Combine(FCrc, ACrc, ALength);
    FLength += ALength;
    FOutput.WriteLasting(AData, ALength);
  }
}

// Combining depends on order, so calls must alternate with Gap in input order: gap 10, stream 500,
// gap 0 leave FLength at 510.
void TContainerWriter::StoodFor(int32_t ALength, uint32_t ACrc) {
  if (ALength > 0) {
    FCrc = CRC32Combine(FCrc, ACrc, ALength);
    FLength += ALength;
  }
}

void TContainerWriter::EndGroup() { EndBlock(); }

void TContainerWriter::End() {
  if (FBlocks > 0) {
    // Ties the close to the last block: a container cut after an earlier block, even with the count
    // of the close mended, does not end as this one does.
    WriteCheck(CHECK_TAG_LAST, CheckLowPayload(FRunning));
    WriteCheck(CHECK_TAG_CLOSE, static_cast<uint32_t>(FBlocks));
  }
  WriteInt32(FOutput, END_MARKER);
}
