// standin_format.h - the constants of the block framing that the stand-in codec writes and reads
// (see FORMAT.md); internal to standin/.
#pragma once

#include <cstddef>
#include <cstdint>

namespace standin {

constexpr size_t BLOCK_BYTES = 262144;       // decoded bytes of a full block
constexpr size_t PART_SPLIT_BYTES = 131072;  // a block longer than this has two parts
constexpr size_t FULL_RAW_BLOCK_BYTES = BLOCK_BYTES + 2;

constexpr uint8_t KIND_FIRST_COMPRESSED = 0x8C;
constexpr uint8_t KIND_FIRST_RAW = 0xCC;
constexpr uint8_t KIND_NEXT_COMPRESSED = 0x0C;
constexpr uint8_t KIND_NEXT_RAW = 0x4C;
constexpr uint8_t RAW_TYPE = 6;  // the type byte of every uncompressed block
constexpr uint8_t CHECKED_TYPE_BIT = 0x80;

// Types 6, 10, 12: kind, type, BE24 length field (block length - 6), parts from byte 5.
constexpr size_t WIDE_HEADER_BYTES = 5;
constexpr size_t CHECKED_HEADER_BYTES = 8;  // types 134, 138, 140: + BE24 block check
constexpr uint32_t FILL_LENGTH_FIELD = 0x07FFFF;
constexpr size_t FILL_BLOCK_BYTES = 6;

// Part header: BE24, bit 23 set, bit 22 and bit 19 clear, bits 21-20 the mode, bits 18-0 the
// number of bytes after the header. Bit 23 set and bit 22 clear keep the high nibble of the
// header's first byte at 8 to 11, never 7 or 12.
constexpr size_t PART_HEADER_BYTES = 3;
constexpr uint32_t PART_MARK = 0x800000;
constexpr uint32_t PART_FIXED_MASK = 0xC80000;  // bits that must read as PART_MARK
constexpr uint32_t PART_LENGTH_MASK = 0x7FFFF;
constexpr int PART_MODE_SHIFT = 20;
constexpr uint32_t PART_MODE_LZ = 0;
constexpr uint32_t PART_MODE_STORED = 1;

// Type 2: kind, type, BE16 payload length (< 4096), marker byte 0x0F, payload.
constexpr size_t NARROW_HEADER_BYTES = 5;
constexpr size_t NARROW_MAX_PAYLOAD = 4095;
constexpr uint8_t NARROW_MARKER = 0x0F;

// The first payload byte of the first part of every compressed block records the level.
constexpr size_t SETTINGS_BYTES = 1;

inline uint32_t read_be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
inline uint32_t read_be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
inline void write_be16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline void write_be24(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 16);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v);
}

// True for the type bytes a block may carry: 2, 6, 10, 12, 134, 138, 140.
inline bool is_known_type(uint8_t t) {
  const uint8_t base = t & 0x7F;
  return (base == 6 || base == 10 || base == 12) || t == 2;
}

// True when bytes (a, b) look like a block header; an uncompressed block without a length ends at
// the first such pair.
inline bool is_header_pair(uint8_t a, uint8_t b) {
  if (a == KIND_NEXT_COMPRESSED || a == KIND_FIRST_COMPRESSED) return is_known_type(b);
  if (a == KIND_NEXT_RAW || a == KIND_FIRST_RAW) return b == RAW_TYPE;
  return false;
}

// CRC-32 (reflected, polynomial 0xEDB88320) of data[0, size); the block check is its low 24 bits.
uint32_t crc32_of(const uint8_t* data, size_t size);

}  // namespace standin
