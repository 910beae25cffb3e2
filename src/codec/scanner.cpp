// scanner.cpp - recognises compressed streams in raw bytes: walks a stream's blocks from their headers
// and reports its length, its decoded-length bound and its codec class, reading only the bytes given.
#include "codec/scanner.h"

#include <bit>
#include <cstring>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define LZLIFT_SCANNER_SSE2 1
#endif

namespace {

// Kind bytes. The first two start a stream; the other two continue one.
constexpr uint8_t COMPRESSED_FIRST = 0x8C;
constexpr uint8_t UNCOMPRESSED_FIRST = 0xCC;
constexpr uint8_t COMPRESSED_NEXT = 0x0C;
constexpr uint8_t UNCOMPRESSED_NEXT = 0x4C;
// 0x8C and 0xCC differ only in bit 6; all four kinds share their low six bits.
constexpr uint8_t FIRST_KIND_MASK = 0xBF;
constexpr uint8_t ANY_KIND_MASK = 0x3F;
// Of the four kinds, the uncompressed ones have bit 6 set.
constexpr uint8_t UNCOMPRESSED_BIT = 0x40;

// An uncompressed block: a 2-byte header, then the raw bytes, BLKSIZE of them when it is full.
constexpr int32_t RAW_HEADER_SIZE = 2;
constexpr int32_t FULL_RAW_BLOCK_SIZE = BLKSIZE + RAW_HEADER_SIZE;
// A compressed block of type 6, 10 or 12 with this length is a fill block: it occupies 6 bytes and
// stands for BLKSIZE decoded bytes.
constexpr int64_t FILL_BLOCK_LENGTH = 0x80005;
constexpr int32_t FILL_BLOCK_SIZE = 6;
constexpr uint32_t PART_LENGTH_MASK = 0x7FFFF;

bool in_type_set(uint8_t type) {
  switch (type) {
    case 2:
    case 6:
    case 10:
    case 12:
    case 134:
    case 138:
    case 140: return true;
    default: return false;
  }
}

int32_t codec_class(uint8_t type) {
  switch (type) {
    case 2: return 0;
    case 6:
    case 134: return 1;
    case 10:
    case 138: return 2;
    case 12:
    case 140: return 3;
    default: return 0;
  }
}

bool is_short_type(uint8_t type) { return type == 6 || type == 10 || type == 12; }
bool is_long_type(uint8_t type) { return type == 134 || type == 138 || type == 140; }

// The bytes of one block as far as the data reaches: every read is checked against what is left, and
// a byte beyond the data makes the test that needs it fail.
struct Block {
  const uint8_t* bytes;
  int64_t available;  // bytes of data from the block's first byte on

  bool has(int64_t offset, int64_t count) const { return offset + count <= available; }
  uint8_t at(int64_t offset) const { return bytes[offset]; }
  uint32_t be16(int64_t offset) const { return (uint32_t{bytes[offset]} << 8) | bytes[offset + 1]; }
  uint32_t be24(int64_t offset) const {
    return (uint32_t{bytes[offset]} << 16) | (uint32_t{bytes[offset + 1]} << 8) | bytes[offset + 2];
  }
};

// Type 2: the high nibble of byte 2 is zero, and byte 4 has a nibble of 15.
bool passes_type2_test(const Block& block) {
  if (!block.has(0, 5)) return false;
  uint8_t b4 = block.at(4);
  return (block.at(2) >> 4) == 0 && ((b4 >> 4) == 15 || (b4 & 15) == 15);
}

// First block of type 6/10/12 or 134/138/140: it holds exactly one part that ends at the block's end,
// or two parts whose second header starts where the first part ends and which end at the block's end.
bool passes_part_test(const Block& block, int64_t first_part_header) {
  if (!block.has(0, first_part_header + 3)) return false;
  int64_t length_field_extra = first_part_header + 1;  // 6 for the short types, 9 for the long ones
  int64_t i = int64_t{block.be24(2)} + length_field_extra;
  int64_t j = int64_t{block.be24(first_part_header) & PART_LENGTH_MASK} + first_part_header + 3;
  if (i <= j) return i == j;
  // A second part holds at most 0x7FFFF bytes after its header, so a larger gap cannot be closed and
  // the far header need not be read.
  if (i - j > int64_t{PART_LENGTH_MASK} + 3) return false;
  if (!block.has(j, 3)) return false;
  int64_t k = int64_t{block.be24(j) & PART_LENGTH_MASK} + 3;
  return j + k == i;
}

// Continuation block of type 6/10/12 or 134/138/140: the high nibble of the first part header's first
// byte (byte 5, or byte 8 after the block check) must be neither 7 nor 12.
bool passes_continuation_nibble_test(const Block& block, int64_t offset) {
  if (!block.has(offset, 1)) return false;
  uint8_t nibble = block.at(offset) >> 4;
  return nibble != 7 && nibble != 12;
}

// A compressed block's length from its length field; 0 for a type byte outside the type set.
int64_t compressed_block_length(const Block& block, uint8_t type) {
  if (type == 2) return block.has(2, 2) ? int64_t{block.be16(2)} + 5 : 0;
  if (!block.has(2, 3)) return 0;
  if (is_short_type(type)) return int64_t{block.be24(2)} + 6;
  if (is_long_type(type)) return int64_t{block.be24(2)} + 9;
  return 0;
}

// The header patterns that end a partial uncompressed block: a compressed block of either kind with
// a type byte in the type set, or an uncompressed block of either kind with type byte 6.
bool is_block_header_at(const Block& block, int64_t offset) {
  uint8_t type = block.at(offset + 1);
  switch (block.at(offset)) {
    case COMPRESSED_FIRST:
    case COMPRESSED_NEXT: return in_type_set(type);
    case UNCOMPRESSED_FIRST:
    case UNCOMPRESSED_NEXT: return type == 6;
    default: return false;
  }
}

// The first position in [begin, end) whose byte b has (b & mask) == value, or end.
const uint8_t* find_masked_byte(const uint8_t* begin, const uint8_t* end, uint8_t mask, uint8_t value) {
  const uint8_t* p = begin;
#if defined(LZLIFT_SCANNER_SSE2)
  const __m128i mask_vector = _mm_set1_epi8(static_cast<char>(mask));
  const __m128i value_vector = _mm_set1_epi8(static_cast<char>(value));
  while (end - p >= 32) {
    __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    uint32_t lo_bits = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(lo, mask_vector), value_vector)));
    uint32_t hi_bits = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(hi, mask_vector), value_vector)));
    uint32_t bits = lo_bits | (hi_bits << 16);
    if (bits != 0) return p + std::countr_zero(bits);
    p += 32;
  }
#else
  // A word at a time: a byte of (word & mask) ^ value is zero exactly at a match; the zero-byte test
  // flags every such word (it may also flag bytes above a true zero, so the word is searched bytewise).
  constexpr uint64_t ONES = 0x0101010101010101ULL;
  constexpr uint64_t HIGHS = 0x8080808080808080ULL;
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    uint64_t x = (word & (ONES * mask)) ^ (ONES * value);
    if (((x - ONES) & ~x & HIGHS) != 0) break;
    p += 8;
  }
#endif
  while (p < end && (*p & mask) != value) ++p;
  return p;
}

// The header tests of a stream's first block (kind 0x8C or 0xCC already seen, at least 8 bytes).
// A compressed block with a type byte outside the type set passes here; its length test refuses it.
bool passes_first_header(const Block& block) {
  uint8_t type = block.at(1);
  if (block.at(0) == UNCOMPRESSED_FIRST) return type == 6;
  if (type == 2) return passes_type2_test(block);
  if (is_short_type(type)) return passes_part_test(block, 5);
  if (is_long_type(type)) return passes_part_test(block, 8);
  return true;
}

// The header tests of a block after the first.
bool passes_continuation_header(const Block& block) {
  if (!block.has(0, 2)) return false;
  uint8_t kind = block.at(0);
  uint8_t type = block.at(1);
  if (kind == UNCOMPRESSED_NEXT) return type == 6;
  if (kind != COMPRESSED_NEXT) return false;
  if (type == 2) return passes_type2_test(block);
  if (is_short_type(type)) return passes_continuation_nibble_test(block, 5);
  if (is_long_type(type)) return passes_continuation_nibble_test(block, 8);
  return true;
}

// What reading one block header counts against a walk's work.
constexpr int64_t BLOCK_WORK = 16;

// Walks the blocks from Buff + CSize on, the first of them already past its header tests, adding
// each accepted block to the totals. Uses no memory per block. With work given, every block read
// and every byte searched counts against it; when it runs out the walk stops with both totals 0 and
// returns false.
bool walk_blocks(const uint8_t* Buff, int32_t ISize, int32_t& CSize, int32_t& DSize, bool first_block,
                 int64_t* work = nullptr) {
  for (;;) {
    if (work != nullptr && (*work -= BLOCK_WORK) < 0) {
      CSize = 0;
      DSize = 0;
      return false;
    }
    Block block{Buff + CSize, int64_t{ISize} - CSize};
    const uint8_t type = block.at(1);
    int64_t size;     // bytes the block occupies
    int32_t decoded;  // decoded bytes it stands for
    bool stream_goes_on;
    if ((block.at(0) & UNCOMPRESSED_BIT) == 0) {
      int64_t length = compressed_block_length(block, type);
      if (length == 0) return true;
      if (first_block && length < MINSIZE) return true;
      if (CSize + length > ISize) {
        CSize = 0;
        DSize = 0;
        return true;
      }
      size = (length == FILL_BLOCK_LENGTH && is_short_type(type)) ? FILL_BLOCK_SIZE : length;
      decoded = BLKSIZE;
      stream_goes_on = true;
    } else {
      if (!block.has(0, FULL_RAW_BLOCK_SIZE)) return true;
      bool full = block.has(FULL_RAW_BLOCK_SIZE, 2) && block.at(FULL_RAW_BLOCK_SIZE) == UNCOMPRESSED_NEXT &&
                  block.at(FULL_RAW_BLOCK_SIZE + 1) == type;
      if (first_block && block.has(FULL_RAW_BLOCK_SIZE, 1)) {
        uint8_t next = block.at(FULL_RAW_BLOCK_SIZE);
        full = full || next == COMPRESSED_NEXT || next == UNCOMPRESSED_NEXT;
      }
      if (full) {
        size = FULL_RAW_BLOCK_SIZE;
        decoded = BLKSIZE;
        stream_goes_on = false;
      } else {
        if (first_block) return true;
        if (block.at(BLKSIZE) == COMPRESSED_NEXT && in_type_set(block.at(BLKSIZE + 1))) return true;
        // The block ends at the first block header from offset 2 up to 262,143.
        const uint8_t* search_end = block.bytes + BLKSIZE;
        const uint8_t* header = block.bytes + RAW_HEADER_SIZE;
        for (;; ++header) {
          const uint8_t* from = header;
          header = find_masked_byte(header, search_end, ANY_KIND_MASK, COMPRESSED_NEXT);
          if (work != nullptr && (*work -= header - from) < 0) {
            CSize = 0;
            DSize = 0;
            return false;
          }
          if (header == search_end) return true;
          if (is_block_header_at(block, header - block.bytes)) break;
        }
        size = header - block.bytes;
        decoded = static_cast<int32_t>(size - RAW_HEADER_SIZE);
        stream_goes_on = *header == COMPRESSED_NEXT || *header == UNCOMPRESSED_NEXT;
      }
    }

    if (DSize > std::numeric_limits<int32_t>::max() - decoded) {
      CSize = 0;
      DSize = 0;
      return true;
    }
    CSize += static_cast<int32_t>(size);
    DSize += decoded;
    if (!stream_goes_on) return true;
    // A refused block ends the stream before it, with the totals as they stand.
    first_block = false;
    if (!passes_continuation_header(Block{Buff + CSize, int64_t{ISize} - CSize})) return true;
  }
}

}  // namespace

// Choices where the block layout leaves the outcome open:
// - An uncompressed block whose full extent (262,146 bytes) would run past the data is refused: in
//   first-block mode no stream starts there; in continuation mode the stream ends before that block,
//   with the blocks accepted so far. Nothing reported ever reaches past ISize.
// - A stream whose decoded-length bound would pass 2,147,483,647 is reported as no stream (both totals
//   0), like a block that runs past the data; the bound never wraps around.
void GetOodleSI(const uint8_t* Buff, int32_t ISize, int32_t& CSize, int32_t& DSize, int32_t& PCodec,
                bool First) {
  if (First) {
    CSize = 0;
    DSize = 0;
    PCodec = 0;
    // The refusal path for nearly every position: one length and one byte comparison.
    if (ISize < 8 || (Buff[0] & FIRST_KIND_MASK) != COMPRESSED_FIRST) return;
    if (!passes_first_header(Block{Buff, ISize})) return;
    PCodec = codec_class(Buff[1]);
  } else if (!passes_continuation_header(Block{Buff + CSize, int64_t{ISize} - CSize})) {
    return;
  }
  walk_blocks(Buff, ISize, CSize, DSize, First);
}

bool GetOodleSIWithin(const uint8_t* Buff, int32_t ISize, int32_t& CSize, int32_t& DSize, int32_t& PCodec,
                      int64_t& AWork) {
  CSize = 0;
  DSize = 0;
  PCodec = 0;
  if (ISize < 8 || (Buff[0] & FIRST_KIND_MASK) != COMPRESSED_FIRST) return true;
  if (!passes_first_header(Block{Buff, ISize})) return true;
  PCodec = codec_class(Buff[1]);
  return walk_blocks(Buff, ISize, CSize, DSize, true, &AWork);
}

const uint8_t* FindFirstBlockCandidate(const uint8_t* ABegin, const uint8_t* AEnd) {
  return find_masked_byte(ABegin, AEnd, FIRST_KIND_MASK, COMPRESSED_FIRST);
}
