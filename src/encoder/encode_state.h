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

// The verification of one candidate with one (codec, level): true when compressing its ADecodedSize
// decoded bytes with the codec and level of option value AOption (levels.h) and the fixed options
// gives back exactly the AFoundSize bytes found in
// the input (AFound, whose CRC-32 is AChecksum). ADestination has room for 2 x ADecodedSize bytes.
// Any thread.
bool Reproduces(const uint8_t* ADecoded, int32_t ADecodedSize, const uint8_t* AFound, int32_t AFoundSize,
                uint32_t AChecksum, uint8_t* ADestination, int32_t AOption);

// A stream's tries: what it is given to try, and what its tries so far have done.
struct TTries {
  TLevelList Levels;  // in order; the first Levels.Free are tried whatever they cost
  // The others only while the tries of the stream and that one stay within WorkCap level-8
  // equivalents (Level8Equivalents); a level passed over sets Cut.
  double WorkCap = std::numeric_limits<double>::infinity();
  double Spent = 0;       // what the stream's tries have cost, these included
  TLevelMask Tried = 0;   // the pairs it has tried
  bool Cut = false;
};

// Tries the (codec, level) pairs of ATries in order, each a full compress counted in AWork and in
// ATries, and returns the option value of the first that reproduces the candidate, or 0 when none
// does. Any thread.
int32_t ReproducingLevel(const uint8_t* ADecoded, int32_t ADecodedSize, const uint8_t* AFound, int32_t AFoundSize,
                         uint32_t AChecksum, uint8_t* ADestination, TTries& ATries, TLevelWork& AWork);
