// standin_variant_overrun.cpp - test library that writes past the buffers it is given: both entry
// points do the stand-in's work, then write 64 bytes beyond the end they were given (for compression
// the room of twice the input), as a decoder that writes a little past its end does.
#include <cstring>

#include "standin_codec.h"
#include "standin_export.h"

namespace {
constexpr size_t OVERRUN = 64;
}

STANDIN_EXPORT int32_t OodleLZ_Compress(int32_t codec, const void* src, int32_t src_len, void* dst,
                                        int32_t level, const void* options, const void* dict, int32_t) {
  if (dict != nullptr || src_len <= 0) return 0;
  const int32_t n = standin::compress(codec, src, src_len, dst, level,
                                      static_cast<const standin::CompressOptions*>(options));
  std::memset(static_cast<char*>(dst) + 2 * static_cast<size_t>(src_len), 0x5A, OVERRUN);
  return n;
}

STANDIN_EXPORT int32_t OodleLZ_Decompress(const void* comp, int32_t comp_size, void* raw, int32_t raw_len,
                                          int32_t, int32_t, int32_t, void*, int32_t, void*, void*, void*,
                                          int32_t, int32_t) {
  const int32_t n = standin::decompress(comp, comp_size, raw, raw_len);
  if (raw_len > 0) std::memset(static_cast<char*>(raw) + raw_len, 0xA5, OVERRUN);
  return n;
}
