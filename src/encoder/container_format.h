// container_format.h - the container stream's constants and its little-endian field helpers.
//
// container    = block*, end-marker
// raw-block    = int32 0, int32 L, L bytes
// stream-group = int32 n (> 0), n x (int8 option, int32 size), int64 total, total bytes of decoded data,
//                n + 1 x (int32 g, g bytes)            -- the gaps around and between the streams
// end-marker   = int32 < 0 (the encoder writes -1)
#pragma once

#include <cstdint>

#include "buffers/stream.h"

constexpr int32_t CHUNKSIZE = 33554432;    // the encode window
constexpr int64_t DECODESIZE = 268435456;  // bound on a stream group's decoded bytes
constexpr int32_t RAW_BLOCK_COUNT = 0;
constexpr int32_t END_MARKER = -1;

inline void WriteInt32(TStream& AOutput, int32_t AValue) {
  uint8_t bytes[4];
  for (int i = 0; i < 4; i++) bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(AValue) >> (8 * i));
  AOutput.WriteBuffer(bytes, 4);
}

inline void WriteInt64(TStream& AOutput, int64_t AValue) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; i++) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(AValue) >> (8 * i));
  AOutput.WriteBuffer(bytes, 8);
}

inline int32_t ReadInt32(TStream& AInput) {
  uint8_t bytes[4];
  AInput.ReadBuffer(bytes, 4);
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  return static_cast<int32_t>(v);
}

inline int64_t ReadInt64(TStream& AInput) {
  uint8_t bytes[8];
  AInput.ReadBuffer(bytes, 8);
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  return static_cast<int64_t>(v);
}

inline int8_t ReadInt8(TStream& AInput) {
  uint8_t byte;
  AInput.ReadBuffer(&byte, 1);
  return static_cast<int8_t>(byte);
}
