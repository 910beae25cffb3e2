// container_format.h - the container stream's constants and its little-endian field helpers.
//
// container    = block*, end-marker
// raw-block    = int32 0, int32 L, L bytes
// stream-group = int32 n (> 0), n x (int8 option, int32 size), int64 total, total bytes of decoded data,
//                n + 1 x (int32 g, g bytes)            -- the gaps around and between the streams
// end-marker   = int32 < 0 (the encoder writes -1)
//
// Check records are raw blocks of negative length, which every reader that follows the grammar passes
// over. The length's four bytes, little-endian, are three payload bytes and a tag byte whose top bit
// makes the length negative (docs/container.md gives the whole layout and an example):
//   open   tag 0xCF, payload CHECK_VERSION      before the first block
//   low    tag 0xC3, payload c0 c1 c2           after each block: bytes 0 to 2 of the CRC-32 of the
//                                               input from its start through the block's end,
//   high   tag 0xC8, payload c3 c0^c2 c1^c3     then byte 3 and two bytes that check the other four
//   last   tag 0xC6, payload c0 c1 c2           after the last block's check: its low payload again
//   close  tag 0xC5, payload blocks mod 2^24    directly after it, before the end marker
// Containers of check version 1 (CHECK_VERSION_BLOCKS) are still read: there each check is the
// CRC-32 of its block's input bytes alone, and no last record stands before the close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "buffers/stream.h"

constexpr int32_t CHUNKSIZE = 33554432;    // the encode window
constexpr int64_t DECODESIZE = 268435456;  // bound on a stream group's decoded bytes
constexpr int32_t RAW_BLOCK_COUNT = 0;
constexpr int32_t END_MARKER = -1;

// The tags of the check records, the top byte of their negative length.
constexpr uint8_t CHECK_TAG_OPEN = 0xCF;
constexpr uint8_t CHECK_TAG_LOW = 0xC3;
constexpr uint8_t CHECK_TAG_HIGH = 0xC8;
constexpr uint8_t CHECK_TAG_CLOSE = 0xC5;
constexpr uint8_t CHECK_TAG_LAST = 0xC6;
// The open record's payload: the version that encode writes, whose checks prove the order of the
// blocks too, and the first, whose checks cover each block alone.
constexpr uint32_t CHECK_VERSION = 2;
constexpr uint32_t CHECK_VERSION_BLOCKS = 1;
constexpr uint32_t CHECK_PAYLOAD_MASK = 0xFFFFFF;

// The length field of a check record with ATag and the low 24 bits of APayload.
constexpr int32_t CheckLength(uint8_t ATag, uint32_t APayload) {
  return static_cast<int32_t>(uint32_t{ATag} << 24 | (APayload & CHECK_PAYLOAD_MASK));
}
constexpr uint8_t CheckTag(int32_t ALength) {
  return static_cast<uint8_t>(static_cast<uint32_t>(ALength) >> 24);
}
constexpr uint32_t CheckPayload(int32_t ALength) {
  return static_cast<uint32_t>(ALength) & CHECK_PAYLOAD_MASK;
}

// The payloads of the two records that carry ACrc, and the CRC they carry back; false when the
// second payload's check bytes do not fit the CRC bytes.
constexpr uint32_t CheckLowPayload(uint32_t ACrc) { return ACrc & CHECK_PAYLOAD_MASK; }
constexpr uint32_t CheckHighPayload(uint32_t ACrc) {
  const uint32_t c0 = ACrc & 0xFF, c1 = ACrc >> 8 & 0xFF, c2 = ACrc >> 16 & 0xFF, c3 = ACrc >> 24;
  return c3 | (c0 ^ c2) << 8 | (c1 ^ c3) << 16;
}
constexpr bool CheckCrc(uint32_t ALowPayload, uint32_t AHighPayload, uint32_t& ACrc) {
  ACrc = (ALowPayload & CHECK_PAYLOAD_MASK) | (AHighPayload & 0xFF) << 24;
  return CheckHighPayload(ACrc) == (AHighPayload & CHECK_PAYLOAD_MASK);
}

// Little-endian fields of 1, 4 or 8 bytes in memory.
template <class TInt>
void StoreLE(uint8_t* ABytes, TInt AValue) {
  using TUnsigned = std::make_unsigned_t<TInt>;
  for (size_t i = 0; i < sizeof(TInt); i++)
    ABytes[i] = static_cast<uint8_t>(static_cast<TUnsigned>(AValue) >> (8 * i));
}

template <class TInt>
TInt LoadLE(const uint8_t* ABytes) {
  using TUnsigned = std::make_unsigned_t<TInt>;
  TUnsigned v = 0;
  for (size_t i = 0; i < sizeof(TInt); i++)
    v = static_cast<TUnsigned>(v | static_cast<TUnsigned>(ABytes[i]) << (8 * i));
  return static_cast<TInt>(v);
}

// The same fields on a stream.
template <class TInt>
void WriteLE(TStream& AOutput, TInt AValue) {
  uint8_t bytes[sizeof(TInt)];
  StoreLE(bytes, AValue);
  AOutput.WriteBuffer(bytes, static_cast<int32_t>(sizeof(TInt)));
}

template <class TInt>
TInt ReadLE(TStream& AInput) {
  uint8_t bytes[sizeof(TInt)];
  AInput.ReadBuffer(bytes, static_cast<int32_t>(sizeof(TInt)));
  return LoadLE<TInt>(bytes);
}

inline void WriteInt32(TStream& AOutput, int32_t AValue) { WriteLE(AOutput, AValue); }
inline void WriteInt64(TStream& AOutput, int64_t AValue) { WriteLE(AOutput, AValue); }
inline int32_t ReadInt32(TStream& AInput) { return ReadLE<int32_t>(AInput); }
inline int64_t ReadInt64(TStream& AInput) { return ReadLE<int64_t>(AInput); }
inline int8_t ReadInt8(TStream& AInput) { return ReadLE<int8_t>(AInput); }
