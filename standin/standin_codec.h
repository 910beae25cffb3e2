// standin_codec.h - the stand-in codec library: an LZ77 codec of our own whose streams use the
// Oodle block framing, with the two operations that the library exports. Format: standin/FORMAT.md.
#pragma once

#include <cstddef>
#include <cstdint>

namespace standin {

// The compression options record as it crosses into the library: twelve signed 32-bit fields,
// 48 bytes, in this order. The compressor reads it and never writes it.
struct CompressOptions {
  int32_t Verbosity;
  int32_t MinMatchLen;
  int32_t SeekChunkReset;
  int32_t SeekChunkLen;
  int32_t Unused;
  int32_t DictionarySize;
  int32_t SpaceSpeedTradeoffBytes;
  int32_t MaxHuffmansPerChunk;
  int32_t SendQuantumCRCs;
  int32_t MaxLocalDictionarySize;
  int32_t MakeLongRangeMatcher;
  int32_t MatchTableSizeLog2;
};
static_assert(sizeof(CompressOptions) == 48, "the options record is 48 bytes");

// The one option set that the program passes.
constexpr CompressOptions FIXED_OPTIONS = {0, 0, 0, 262144, 0, 262144, 128, 1, 0, 8388608, 0, 0};

// Codec ids and the type byte of their blocks (the type byte fixes the codec class). The vendor's
// four codecs keep the vendor's ids; 30 and 31 are the stand-in's own, for tests.
constexpr int32_t CODEC_TYPE6 = 8;         // type 6, class 1: the program's first codec
constexpr int32_t CODEC_TYPE10 = 9;        // type 10, class 2: a faster-decoding codec
constexpr int32_t CODEC_TYPE10_B = 11;     // type 10, class 2: the fastest-decoding codec
constexpr int32_t CODEC_TYPE12 = 13;       // type 12, class 3: the strongest codec
constexpr int32_t CODEC_TYPE2 = 30;        // type 2, class 0 (16-bit block lengths), for tests
constexpr int32_t CODEC_PARTIAL_RAW = 31;  // type 6 with partial uncompressed blocks, for tests
constexpr int32_t CODEC_IDS[] = {CODEC_TYPE6,  CODEC_TYPE10, CODEC_TYPE10_B,
                                 CODEC_TYPE12, CODEC_TYPE2,  CODEC_PARTIAL_RAW};
// The vendor's four codecs.
constexpr int32_t VENDOR_CODEC_IDS[] = {CODEC_TYPE6, CODEC_TYPE10, CODEC_TYPE10_B, CODEC_TYPE12};

// The codec's mark in the settings byte of its blocks (bit 5): 1 for codec 11, which shares type 10
// with codec 9, 0 for the others (their type bytes tell them apart); -1 for an unknown id.
int codec_mark(int32_t codec);

// The codec's levels, cheapest first: -4 to -1 hyperfast, 0 stores (its streams are longer than
// their input), 1 to 9 search ever harder. Levels differ in how they parse, and the output of two
// levels generally differs; only the hyperfast levels can give the same stream for some inputs.
constexpr int32_t MIN_LEVEL = -4;
constexpr int32_t MAX_LEVEL = 9;

// True when `codec` is one of CODEC_IDS.
bool is_codec_supported(int32_t codec);

// The type byte of the first block that `compress` writes for `codec`, or -1 for an unknown id.
int type_byte_of_codec(int32_t codec, bool block_checks);

// Compresses src[0, src_len) into dst, which must have room for 2 * src_len bytes; `options` may be
// null (then FIXED_OPTIONS apply). Returns the stream length, or 0 for an unknown codec id, a level
// outside MIN_LEVEL..MAX_LEVEL, src_len <= 0, or an input too short for its framing to fit in
// 2 * src_len bytes (fewer than 9 bytes; 12 with block checks). Writes nothing at or beyond
// dst + 2 * src_len. Deterministic and free of shared state: any number of threads may call it.
int32_t compress(int32_t codec, const void* src, int32_t src_len, void* dst, int32_t level,
                 const CompressOptions* options);

// Decodes the stream comp[0, comp_size) into raw. Returns raw_len exactly when the stream's blocks
// end at comp_size and decode to raw_len bytes; else 0. Safe on any input: it reads only
// comp[0, comp_size), writes only raw[0, raw_len), front to back, so a failed call leaves a decoded
// prefix; what it writes does not depend on raw's address. Thread-safe.
int32_t decompress(const void* comp, int32_t comp_size, void* raw, int32_t raw_len);

// The same, and *produced_bytes tells how many bytes it wrote to raw, also when it fails.
int32_t decompress(const void* comp, int32_t comp_size, void* raw, int32_t raw_len, size_t* produced_bytes);

// The decoded bytes that the blocks of comp[0, comp_size) stand for, as far as they parse from the
// front: every block but the last its full size, the last what it decodes to at least. Reads only
// the block headers (and the CRCs of checked blocks).
size_t decoded_extent(const void* comp, int32_t comp_size);

}  // namespace standin
