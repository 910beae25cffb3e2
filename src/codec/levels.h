// levels.h - the codecs and their compression levels, what each costs as the vendor publishes it, and
// the option value that names a (codec, level) pair in the container.
#pragma once

#include <cstddef>
#include <cstdint>

// The codec's levels run from -4 (the cheapest "hyperfast" setting) to 9 (the dearest). Level 0
// stores: its output is never a stream worth replacing, so verification never tries it.
constexpr int32_t MIN_LEVEL = -4;
constexpr int32_t MAX_LEVEL = 9;

// The vendor's published compress speed of a level in MB/s of input (0 for level 0 and outside the
// range). Levels 8 and 9 have no published figure: each takes the step from 6 to 7 again (x 0.685),
// 2.54 and 1.74 MB/s.
double PublishedCompressSpeed(int32_t ALevel);

// The work of compressing ABytes at every level that makes streams (all but 0), in level-8 equivalents.
double EveryLevelEquivalents(int64_t ABytes);

// The work of compressing ABytes at ALevel, in bytes compressed at level 8 that take as long.
double Level8Equivalents(int32_t ALevel, int64_t ABytes);

// The vendor's four codecs, by index: 8 writes class 0 and 1 streams (type bytes 2, 6, 134), 9 and 11
// class 2 (10, 138), 13 class 3 (12, 140). One library file holds them all.
constexpr int32_t CODEC_COUNT = 4;
constexpr int32_t CODEC_IDS[CODEC_COUNT] = {8, 9, 11, 13};

// The codec indices that write streams of codec class AClass (0 to 3), in the order they are tried.
struct TCodecSet {
  int32_t First = 0;  // codec indices First .. First + Count - 1
  int32_t Count = 1;
};
TCodecSet CodecsOfClass(int32_t AClass);

// A (codec, level) pair is named by its option value, the low 8 bits of which the container records:
// codec 8's levels are the level itself (-4 to 9, as every container so far has them), codec index
// k = 1 to 3 takes 16 x k + (level & 15) (17 to 25 and 28 to 31 for codec 9, and so on). The value 0
// (codec 8, level 0) is also "no level" in the encoder's tables: it makes no streams worth keeping.
int32_t OptionValue(int32_t ACodecIndex, int32_t ALevel);
// The option value that the low 8 bits AByte stand for, sign-extended for codec 8's hyperfast levels.
inline int32_t OptionOfByte(uint8_t AByte) { return AByte < 64 ? AByte : static_cast<int8_t>(AByte); }
// True when AOption names a codec and a level from MIN_LEVEL to MAX_LEVEL.
bool IsKnownOption(int32_t AOption);
// The parts of a known option value.
int32_t CodecIndexOf(int32_t AOption);
int32_t CodecIdOf(int32_t AOption);
int32_t LevelOf(int32_t AOption);

// The work of compressing ABytes with every codec of class AClass at every level that makes streams
// (each codec costs a level as codec 8 does), in level-8 equivalents.
double EveryTryEquivalents(int32_t AClass, int64_t ABytes);

// Tables of work per (codec, level): codec index x 14 + level - MIN_LEVEL, so that codec 8's levels
// keep their places (level - MIN_LEVEL).
constexpr size_t LEVEL_SLOTS = MAX_LEVEL - MIN_LEVEL + 1;
constexpr size_t WORK_SLOTS = CODEC_COUNT * LEVEL_SLOTS;
inline size_t WorkSlot(int32_t AOption) {
  return static_cast<size_t>(CodecIndexOf(AOption)) * LEVEL_SLOTS +
         static_cast<size_t>(LevelOf(AOption) - MIN_LEVEL);
}
