// standin_forging.h - what the forging test library does, and the CRC-32 forgery it does it with.
// Tests use both to build inputs whose stream has the checksum of something else.
#pragma once

#include <cstddef>
#include <cstdint>

namespace standin {

// The forging library compresses as the stand-in does, except for decoded bytes that begin with one
// of these markers:
// - FORGE_SAME_LENGTH: the stream with one byte in its middle changed and the four bytes after it
//   forged, so that the result is as long as the stream and has its CRC-32, but other bytes;
// - FORGE_FOUR_SHORT: the stream without its last four bytes.
inline constexpr char FORGE_SAME_LENGTH[] = "lzlift forging library: same length, other bytes\n";
inline constexpr char FORGE_FOUR_SHORT[] = "lzlift forging library: four bytes short\n";

// Sets data[at, at + 4) so that the CRC-32 of data[0, size) becomes `target`; at + 4 <= size.
// Any target can be reached: over messages of one length the CRC-32 is an affine function of the
// bits, and no change confined to four consecutive bytes leaves it unchanged.
void forge_crc32(uint8_t* data, size_t size, size_t at, uint32_t target);

}  // namespace standin
