// foreign_format.cpp - the magic numbers of the common compressed formats.
#include "container/foreign_format.h"

#include <cstring>
#include <iterator>

namespace {

struct TMagic {
  const char* Name;
  uint8_t Bytes[4];
  size_t Count;  // how many of Bytes must match
};

// Each format's first bytes, as far as four of them go.
constexpr TMagic MAGICS[] = {
    {"xz", {0xFD, '7', 'z', 'X'}, 4},     {"zstd", {0x28, 0xB5, 0x2F, 0xFD}, 4},
    {"gzip", {0x1F, 0x8B, 0x08, 0}, 3},  // deflate, the one method gzip has
    {"bzip2", {'B', 'Z', 'h', 0}, 3},    // then the block size, '1' to '9'
    {"lz4", {0x04, 0x22, 0x4D, 0x18}, 4}, {"lz4", {0x02, 0x21, 0x4C, 0x18}, 4},  // the legacy frame
    {"7z", {'7', 'z', 0xBC, 0xAF}, 4},
};

}  // namespace

const char* ForeignFormatName(const uint8_t* ABytes, size_t ACount) {
  for (const TMagic& magic : MAGICS) {
    if (ACount < magic.Count || std::memcmp(ABytes, magic.Bytes, magic.Count) != 0) continue;
    if (std::strcmp(magic.Name, "bzip2") == 0 && (ACount < 4 || ABytes[3] < '1' || ABytes[3] > '9')) continue;
    return magic.Name;
  }
  // A zstd skippable frame (0x184D2A50 to 0x184D2A5F) may come first too.
  if (ACount >= 4 && (ABytes[0] & 0xF0) == 0x50 && ABytes[1] == 0x2A && ABytes[2] == 0x4D &&
      ABytes[3] == 0x18)
    return "zstd";
  return nullptr;
}
