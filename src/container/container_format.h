// container_format.h - the container stream's constants and its little-endian field helpers.
//
// container    = block*, end-marker
// raw-block    = int32 0, int32 L, L bytes
// stream-group = int32 n (> 0), n x (int8 option, int32 size), int64 total, total bytes of decoded data,
//                n + 1 x (int32 g, g bytes)            -- the gaps around and between the streams
// end-marker   = int32 < 0 (the encoder writes -1)
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "buffers/stream.h"

constexpr int32_t CHUNKSIZE = 33554432;    // the encode window
constexpr int64_t DECODESIZE = 268435456;  // bound on a stream group's decoded bytes
constexpr int32_t RAW_BLOCK_COUNT = 0;
constexpr int32_t END_MARKER = -1;

// Little-endian fields of 1, 4 or 8 bytes.
template <class TInt>
void WriteLE(TStream& AOutput, TInt AValue) {
  using TUnsigned = std::make_unsigned_t<TInt>;
  uint8_t bytes[sizeof(TInt)];
  for (size_t i = 0; i < sizeof(TInt); i++)
    bytes[i] = static_cast<uint8_t>(static_cast<TUnsigned>(AValue) >> (8 * i));
  AOutput.WriteBuffer(bytes, static_cast<int32_t>(sizeof(TInt)));
}

template <class TInt>
TInt ReadLE(TStream& AInput) {
  using TUnsigned = std::make_unsigned_t<TInt>;
  uint8_t bytes[sizeof(TInt)];
  AInput.ReadBuffer(bytes, static_cast<int32_t>(sizeof(TInt)));
  TUnsigned v = 0;
  for (size_t i = 0; i < sizeof(TInt); i++)
    v = static_cast<TUnsigned>(v | static_cast<TUnsigned>(bytes[i]) << (8 * i));
  return static_cast<TInt>(v);
}

inline void WriteInt32(TStream& AOutput, int32_t AValue) { WriteLE(AOutput, AValue); }
inline void WriteInt64(TStream& AOutput, int64_t AValue) { WriteLE(AOutput, AValue); }
inline int32_t ReadInt32(TStream& AInput) { return ReadLE<int32_t>(AInput); }
inline int64_t ReadInt64(TStream& AInput) { return ReadLE<int64_t>(AInput); }
inline int8_t ReadInt8(TStream& AInput) { return ReadLE<int8_t>(AInput); }
