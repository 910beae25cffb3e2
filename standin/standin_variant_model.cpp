// standin_variant_model.cpp - test library with a trivial stream format for size discovery:
// a stream is a 4-byte little-endian decoded length S followed by anything. Asked for L bytes, it
// writes the first min(L, S) bytes of a fixed pattern and succeeds (returns L) exactly when L = S.
#include <cstring>

#include "standin_export.h"

namespace {

inline uint8_t pattern_byte(uint32_t i) { return uint8_t(i * 7 + (i >> 8) + 3); }

}  // namespace

// Writes the 4-byte length of the input and nothing else; its "stream" decodes to the pattern.
STANDIN_EXPORT int32_t OodleLZ_Compress(int32_t, const void*, int32_t src_len, void* dst, int32_t,
                                        const void*, const void*, int32_t) {
  if (src_len < 2 || dst == nullptr) return 0;
  const uint32_t s = uint32_t(src_len);
  const uint8_t le[4] = {uint8_t(s), uint8_t(s >> 8), uint8_t(s >> 16), uint8_t(s >> 24)};
  std::memcpy(dst, le, 4);
  return 4;
}

STANDIN_EXPORT int32_t OodleLZ_Decompress(const void* comp, int32_t comp_size, void* raw, int32_t raw_len,
                                          int32_t, int32_t, int32_t, void*, int32_t, void*, void*, void*,
                                          int32_t, int32_t) {
  if (comp == nullptr || raw == nullptr || comp_size < 4 || raw_len <= 0) return 0;
  const auto* c = static_cast<const uint8_t*>(comp);
  const uint32_t s = uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 24;
  if (s == 0 || s > 0x7FFFFFFFu) return 0;
  const uint32_t n = uint32_t(raw_len) < s ? uint32_t(raw_len) : s;
  auto* out = static_cast<uint8_t*>(raw);
  for (uint32_t i = 0; i < n; ++i) out[i] = pattern_byte(i);
  return uint32_t(raw_len) == s ? raw_len : 0;
}
