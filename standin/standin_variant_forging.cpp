// standin_variant_forging.cpp - test library: compresses as the stand-in does, but for decoded bytes
// that begin with a marker of standin_forging.h it returns a stream with the right CRC-32 and the
// wrong bytes or length. Decompression is the stand-in's.
#include <cstring>

#include "standin_codec.h"
#include "standin_export.h"
#include "standin_forging.h"
#include "standin_format.h"

namespace {

bool begins_with(const void* src, int32_t src_len, const char* marker) {
  const size_t n = std::strlen(marker);
  return src_len >= 0 && size_t(src_len) >= n && std::memcmp(src, marker, n) == 0;
}

}  // namespace

STANDIN_EXPORT int32_t OodleLZ_Compress(int32_t codec, const void* src, int32_t src_len, void* dst,
                                        int32_t level, const void* options, const void* dict, int32_t) {
  if (dict != nullptr) return 0;
  const int32_t n = standin::compress(codec, src, src_len, dst, level,
                                      static_cast<const standin::CompressOptions*>(options));
  auto* out = static_cast<uint8_t*>(dst);
  if (n >= 16 && begins_with(src, src_len, standin::FORGE_SAME_LENGTH)) {
    const uint32_t crc = standin::crc32_of(out, size_t(n));
    const size_t middle = size_t(n) / 2;
    out[middle] ^= 0x55;
    standin::forge_crc32(out, size_t(n), middle + 1, crc);
    return n;
  }
  if (n > 4 && begins_with(src, src_len, standin::FORGE_FOUR_SHORT)) return n - 4;
  return n;
}
