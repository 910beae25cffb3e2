// size_discovery.cpp - finds a candidate stream's exact decoded length by trial decodes: a coarse phase
// that measures how far the library gets, then a fine phase that tries the lengths around that point.
#include "codec/size_discovery.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "codec/oodle_dll.h"
#include "codec/scanner.h"

namespace {

constexpr int32_t COARSE_STEP = 1 << 14;
constexpr uint8_t FIRST_FILL = 229;
constexpr uint8_t SECOND_FILL = 199;
// The fine trials run from 95 bytes above the coarse reach down to 96 bytes below it.
constexpr int64_t FINE_WINDOW = 96;

// One trial decode. A length of 0 or less, or one that does not fit the library's signed 32-bit
// lengths, is never handed to the library and counts as a failed decode.
int32_t trial_decode(const uint8_t* input, int32_t in_size, uint8_t* destination, int64_t length) {
  if (length <= 0 || length > std::numeric_limits<int32_t>::max()) return 0;
  return OodleDLL::Decompress(input, in_size, destination, static_cast<int32_t>(length));
}

// The highest offset in [1, length) at which a and b hold the same byte, or 0 when they differ at
// every one of them. Offset 0 is never compared.
int32_t top_down_reach(const uint8_t* a, const uint8_t* b, int32_t length) {
  int32_t k = length - 1;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t LOW7 = 0x7F7F7F7F7F7F7F7FULL;
    // Eight offsets k-7 .. k at a time, all of them at least 1.
    while (k >= 8) {
      uint64_t wa, wb;
      std::memcpy(&wa, a + k - 7, 8);
      std::memcpy(&wb, b + k - 7, 8);
      uint64_t x = wa ^ wb;
      // The high bit of each byte of `equal` is set exactly where x has a zero byte (no carries cross
      // bytes), so its highest set bit gives the highest equal offset.
      uint64_t equal = ~(((x & LOW7) + LOW7) | x | LOW7);
      if (equal != 0) return k - 7 + (63 - std::countl_zero(equal)) / 8;
      k -= 8;
    }
  }
  for (; k >= 1; --k)
    if (a[k] == b[k]) return k;
  return 0;
}

}  // namespace

int32_t GetOodleUS(const uint8_t* Input, int32_t InSize, uint8_t* Output, int32_t OutSize) {
  // Every bound the scanner reports is at least one block; a smaller one would not leave room for
  // the trial lengths in the caller's buffer.
  if (OutSize < BLKSIZE) return 0;

  uint8_t* second = Output + OutSize;
  int32_t best_reach = 0;
  // Above a trial's reach the two halves differ at every offset. As both decodes write the same byte
  // at every offset they write, neither wrote there: those offsets still hold their fill bytes, and
  // the next (shorter) trial needs only offsets 0 to the reach filled anew.
  int64_t stale = OutSize;  // offsets [0, stale) may hold decoded bytes
  for (int32_t t = 0; t < TCOUNT; ++t) {
    int32_t length = OutSize - t * COARSE_STEP;
    int32_t reach = 0;
    if (length > 0) {
      const size_t fill = static_cast<size_t>(std::min<int64_t>(stale, length));
      std::memset(Output, FIRST_FILL, fill);
      std::memset(second, SECOND_FILL, fill);
      int32_t res0 = trial_decode(Input, InSize, Output, length);
      int32_t res1 = trial_decode(Input, InSize, second, length);
      if (res0 > 0 && res0 == res1 && Output[0] == second[0]) return res0;
      reach = top_down_reach(Output, second, length);
      stale = int64_t{reach} + 1;
    }
    // Once a trial reaches less far than the best one, the trial length is below the decoded length.
    if (reach < best_reach) break;
    best_reach = reach;
  }

  int64_t base = int64_t{best_reach} - FINE_WINDOW;
  // The longest fine length, best reach + 95, would be shorter than InSize - 1.
  if (base + SCOUNT < InSize) return 0;
  for (int32_t i = SCOUNT - 1; i >= 0; --i) {
    int64_t length = base + i;
    if (trial_decode(Input, InSize, Output, length) > 0) return static_cast<int32_t>(length);
    if (length > int64_t{OutSize} - 1) return 0;
  }
  return 0;
}
