// standin_crc_forge.cpp - sets four bytes of a message so that its CRC-32 takes any chosen value.
#include <cassert>
#include <cstdint>

#include "standin_forging.h"
#include "standin_format.h"

namespace standin {

void forge_crc32(uint8_t* data, size_t size, size_t at, uint32_t target) {
  assert(at + 4 <= size);
  const uint32_t now = crc32_of(data, size);
  // What flipping each of the 32 bits does to the CRC-32: the same for every message of this length.
  // The columns go into an elimination basis keyed by their highest bit, each with the bits it is
  // made of.
  uint32_t basis[32] = {};
  uint32_t made_of[32] = {};
  for (uint32_t bit = 0; bit < 32; ++bit) {
    uint8_t& byte = data[at + bit / 8];
    byte ^= uint8_t(1u << (bit % 8));
    uint32_t column = crc32_of(data, size) ^ now;
    byte ^= uint8_t(1u << (bit % 8));
    uint32_t bits = 1u << bit;
    for (int high = 31; high >= 0 && column != 0; --high) {
      if ((column >> high & 1) == 0) continue;
      if (basis[high] == 0) {
        basis[high] = column;
        made_of[high] = bits;
        column = 0;
      } else {
        column ^= basis[high];
        bits ^= made_of[high];
      }
    }
  }
  uint32_t wanted = now ^ target;
  uint32_t flips = 0;
  for (int high = 31; high >= 0; --high) {
    if ((wanted >> high & 1) == 0) continue;
    assert(basis[high] != 0);
    wanted ^= basis[high];
    flips ^= made_of[high];
  }
  for (uint32_t bit = 0; bit < 32; ++bit)
    if (flips >> bit & 1) data[at + bit / 8] ^= uint8_t(1u << (bit % 8));
}

}  // namespace standin
