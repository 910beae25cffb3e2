// standin_variant_hostile.cpp - test libraries that misbehave in the ways a library can end or
// corrupt the process that calls it. One file, built once per behaviour with STANDIN_HOSTILE set to
// one of the values below; both entry points otherwise do the stand-in's work. Built without
// sanitizers, so that what they do reaches the caller as it is.
//   1 writes into the compressed bytes decompress is given (every call, before decoding)
//   2 writes into the decoded bytes compress is given (after compressing them)
//   3 abort() in compress        4 abort() in decompress
//   5 exit(0) while it is loaded 6 exit(0) in compress      7 exit(0) in decompress
//   8 abort() while it is loaded
#include <cstdlib>

#include "standin_codec.h"
#include "standin_export.h"

#ifndef STANDIN_HOSTILE
#error "STANDIN_HOSTILE names the behaviour"
#endif

namespace {

// A byte in the middle of the bytes the call was handed to read, changed for good.
void spoil(const void* bytes, int32_t length) {
  if (bytes == nullptr || length <= 0) return;
  auto* byte = const_cast<volatile uint8_t*>(static_cast<const uint8_t*>(bytes)) + length / 2;
  *byte = static_cast<uint8_t>(*byte ^ 0x5A);
}

#if STANDIN_HOSTILE == 5 || STANDIN_HOSTILE == 8
struct TEndOnLoad {
  TEndOnLoad() {
    if (STANDIN_HOSTILE == 5) std::exit(0);
    std::abort();
  }
};
const TEndOnLoad g_end_on_load;
#endif

}  // namespace

STANDIN_EXPORT int32_t OodleLZ_Compress(int32_t codec, const void* src, int32_t src_len, void* dst,
                                        int32_t level, const void* options, const void* dict, int32_t) {
  if (STANDIN_HOSTILE == 3) std::abort();
  if (STANDIN_HOSTILE == 6) std::exit(0);
  if (dict != nullptr) return 0;
  const int32_t n = standin::compress(codec, src, src_len, dst, level,
                                      static_cast<const standin::CompressOptions*>(options));
  if (STANDIN_HOSTILE == 2) spoil(src, src_len);
  return n;
}

STANDIN_EXPORT int32_t OodleLZ_Decompress(const void* comp, int32_t comp_size, void* raw, int32_t raw_len,
                                          int32_t, int32_t, int32_t, void*, int32_t, void*, void*, void*,
                                          int32_t, int32_t) {
  if (STANDIN_HOSTILE == 4) std::abort();
  if (STANDIN_HOSTILE == 7) std::exit(0);
  if (STANDIN_HOSTILE == 1) spoil(comp, comp_size);
  return standin::decompress(comp, comp_size, raw, raw_len);
}
