// crc32.cpp - CRC-32 by slicing eight bytes at a time through eight tables.
#include "buffers/crc32.h"

#include <array>
#include <bit>
#include <cstring>

namespace {

using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables make_tables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; i++)
    for (size_t s = 1; s < 8; s++) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  return t;
}

constexpr Tables TABLES = make_tables();

}  // namespace

uint32_t CRC32(uint32_t ACrc, const void* ABuffer, size_t ALength) {
  if (ABuffer == nullptr) return 0;
  auto* p = static_cast<const uint8_t*>(ABuffer);
  uint32_t c = ~ACrc;
  while (ALength >= 8) {
    uint32_t lo;
    uint32_t hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    static_assert(std::endian::native == std::endian::little, "the slicing step reads little-endian words");
    lo ^= c;
    c = TABLES[7][lo & 0xFF] ^ TABLES[6][(lo >> 8) & 0xFF] ^ TABLES[5][(lo >> 16) & 0xFF] ^
        TABLES[4][lo >> 24] ^ TABLES[3][hi & 0xFF] ^ TABLES[2][(hi >> 8) & 0xFF] ^
        TABLES[1][(hi >> 16) & 0xFF] ^ TABLES[0][hi >> 24];
    p += 8;
    ALength -= 8;
  }
  while (ALength-- > 0) c = (c >> 8) ^ TABLES[0][(c ^ *p++) & 0xFF];
  return ~c;
}
