// encode_state.h - the pieces of the encode pipeline that tests reach directly.
#pragma once

#include <cstdint>
#include <limits>
#include <span>

#include "encoder/level_order.h"

// The stream groups of a window: returns one past the last row of the group that starts at row AFirst,
// the longest run of rows whose decoded sizes add up to at most DECODESIZE; a row that is larger
// alone forms a group by itself. Every group takes at least one row.
int32_t GroupEnd(std::span<const uint32_t> AUnpackedSizes, int32_t AFirst);

// The verification of one candidate at one level: true when compressing its ADecodedSize decoded
// bytes with codec 8, ALevel and the fixed options gives back exactly the AFoundSize bytes found in
// the input (AFound, whose CRC-32 is AChecksum). ADestination has room for 2 x ADecodedSize bytes.
// Any thread.
bool Reproduces(const uint8_t* ADecoded, int32_t ADecodedSize, const uint8_t* AFound, int32_t AFoundSize,
                uint32_t AChecksum, uint8_t* ADestination, int32_t ALevel);

// Tries the levels of ALevels in order, each a full compress counted in AWork, and returns the first
// that reproduces the candidate, or 0 when none does. The first AFree levels (at least one) are
// always tried; a later one only while the tries so far and it stay within AWorkCap level-8
// equivalents (Level8Equivalents), else it is passed over and ACut, when given, is set. Any thread.
int32_t ReproducingLevel(const uint8_t* ADecoded, int32_t ADecodedSize, const uint8_t* AFound, int32_t AFoundSize,
                         uint32_t AChecksum, uint8_t* ADestination, std::span<const int32_t> ALevels,
                         TLevelWork& AWork, double AWorkCap = std::numeric_limits<double>::infinity(),
                         bool* ACut = nullptr, size_t AFree = 1);
