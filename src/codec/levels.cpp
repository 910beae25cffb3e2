// levels.cpp - the published speeds of the codec's levels.
#include "codec/levels.h"

namespace {

// MB/s, indexed by level - MIN_LEVEL. -3 and -2 lie between the published -4 and -1.
constexpr double SPEEDS[MAX_LEVEL - MIN_LEVEL + 1] = {
    718.0, 575.0, 461.0, 369.0,         // -4 .. -1: HyperFast4 .. HyperFast1
    0.0,                                // 0: stores
    243.0, 157.0, 34.8,  22.4,          // 1 .. 4: SuperFast, VeryFast, Fast, Normal
    10.1,  5.4,   3.7,   2.54,  1.74};  // 5 .. 9: Optimal1 .. Optimal3, then 8 and 9

}  // namespace

double PublishedCompressSpeed(int32_t ALevel) {
  if (ALevel < MIN_LEVEL || ALevel > MAX_LEVEL) return 0.0;
  // Level -4 reads entry 0 and level 9 entry 13; the check above keeps the index within the table.
  return SPEEDS[ALevel - MIN_LEVEL];
}

double Level8Equivalents(int32_t ALevel, int64_t ABytes) {
  const double speed = PublishedCompressSpeed(ALevel);
  // Level 0 and levels out of range have speed 0 and count as no work, which also keeps the
  // division below from dividing by zero. At level 9, 1,000 bytes count as 1,000 x 2.54 / 1.74,
  // about 1,460.
  if (speed <= 0.0) return 0.0;
  return static_cast<double>(ABytes) * PublishedCompressSpeed(8) / speed;
}

double EveryLevelEquivalents(int64_t ABytes) {
  double work = 0.0;
  for (int32_t level = MIN_LEVEL; level <= MAX_LEVEL; level++) work += Level8Equivalents(level, ABytes);
  return work;
}

TCodecSet CodecsOfClass(int32_t AClass) {
  switch (AClass) {
    // Indices 1 and 2, codecs 9 and 11.
    case 2: return {1, 2};
    case 3: return {3, 1};
    default: return {0, 1};
  }
}

int32_t OptionValue(int32_t ACodecIndex, int32_t ALevel) {
  // The mask folds a negative level into four bits: codec index 1 at level -4 gives 16 + 12 = 28.
  return ACodecIndex == 0 ? ALevel : 16 * ACodecIndex + (ALevel & 15);
}

int32_t CodecIndexOf(int32_t AOption) { return AOption < 16 ? 0 : AOption >> 4; }

int32_t CodecIdOf(int32_t AOption) { return CODEC_IDS[CodecIndexOf(AOption) & (CODEC_COUNT - 1)]; }

int32_t LevelOf(int32_t AOption) {
  if (AOption < 16) return AOption;
  const int32_t low = AOption & 15;
  // Low values above 9 are the folded negative levels: 28 has low bits 12, so level -4.
  return low > MAX_LEVEL ? low - 16 : low;
}

bool IsKnownOption(int32_t AOption) {
  if (AOption < 16) return AOption >= MIN_LEVEL && AOption <= MAX_LEVEL;
  const int32_t level = LevelOf(AOption);
  // Rejects the unused values: 26 decodes to level -6, and 64 to codec index 4.
  return CodecIndexOf(AOption) < CODEC_COUNT && level >= MIN_LEVEL && level <= MAX_LEVEL;
}

double EveryTryEquivalents(int32_t AClass, int64_t ABytes) {
  return CodecsOfClass(AClass).Count * EveryLevelEquivalents(ABytes);
}
