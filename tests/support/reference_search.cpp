// reference_search.cpp - the slow walk of size discovery, written plainly.
#include "support/reference_search.h"

#include <cstring>
#include <vector>

#include "codec/oodle_dll.h"

// Finds a candidate's decoded length by trial decodes. Each coarse trial decodes into two buffers
// with different fills, so a byte equal in both cannot be leftover fill, and the highest equal
// position shows how far the decoder wrote. If no coarse length decodes outright, the best reach
// sets a window of 192 lengths, tried one at a time in the first buffer.
TReferenceSearch ReferenceSizeSearch(const uint8_t* AInput, int32_t AInSize, int32_t AOutSize) {
  TReferenceSearch r;
  std::vector<uint8_t> out(2 * static_cast<size_t>(AOutSize) + OodleDLL::BUFFER_SLACK);  // the calls guard the slack
  uint8_t* first = out.data();
  uint8_t* second = out.data() + AOutSize;
  auto decode = [&](uint8_t* ADestination, int64_t ALength) {
    if (ALength <= 0 || ALength > INT32_MAX) return false;
    r.Decodes++;
    return OodleDLL::Decompress(AInput, AInSize, ADestination, static_cast<int32_t>(ALength)) == ALength;
  };
  int32_t best = 0;
  for (int32_t t = 0; t < 16; t++) {
    const int32_t L = AOutSize - t * 16384;
    std::memset(first, 229, static_cast<size_t>(L));
    std::memset(second, 199, static_cast<size_t>(L));
    const bool a = decode(first, L);
    const bool b = decode(second, L);
    if (a && b && first[0] == second[0]) {
      r.Length = L;
      return r;
    }
    int32_t reach = 0;
    for (int32_t k = L - 1; k >= 1; k--)
      if (first[k] == second[k]) {
        reach = k;
        break;
      }
    if (reach < best) break;
    best = reach;
  }
  // A best reach of 10,000 gives a base of 9,904, so the trials run from 10,095 down to 9,904.
  const int64_t base = int64_t{best} - 96;
  if (base + 192 < AInSize) return r;
  for (int64_t i = 191; i >= 0; i--) {
    const int64_t L = base + i;
    if (L > 0 && L <= 2 * int64_t{AOutSize} && decode(first, L)) {
      r.Length = static_cast<int32_t>(L);
      return r;
    }
    if (L > int64_t{AOutSize} - 1) return r;
  }
  return r;
}
