// levels.h - the codec's compression levels and what each costs, as the vendor publishes it.
#pragma once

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
