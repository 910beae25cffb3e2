// standin_crc32.cpp - the CRC-32 behind the block check of types 134, 138 and 140.
#include <array>

#include "standin_format.h"

namespace standin {
namespace {

// Table s holds what a byte does to the CRC once s zero bytes have followed it; t[0][0x80] is
// 0xEDB88320, after seven plain shifts and one XOR.
constexpr std::array<std::array<uint32_t, 256>, 4> make_tables() {
  std::array<std::array<uint32_t, 256>, 4> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  // Needs t[0] complete, since the low byte can index any entry.
  for (uint32_t i = 0; i < 256; ++i)
    for (int s = 1; s < 4; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  return t;
}

constexpr auto TABLES = make_tables();

}  // namespace

uint32_t crc32_of(const uint8_t* data, size_t size) {
  uint32_t c = 0xFFFFFFFFu;
  while (size >= 4) {
    c ^= uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
    // The earliest byte, lowest in c, has three bytes after it, hence table 3.
    c = TABLES[3][c & 0xFF] ^ TABLES[2][(c >> 8) & 0xFF] ^ TABLES[1][(c >> 16) & 0xFF] ^ TABLES[0][c >> 24];
    data += 4;
    size -= 4;
  }
  while (size--) c = (c >> 8) ^ TABLES[0][(c ^ *data++) & 0xFF];
  // Empty input gives 0.
  return ~c;
}

}  // namespace standin
