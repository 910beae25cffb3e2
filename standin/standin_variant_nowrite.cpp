// standin_variant_nowrite.cpp - test library: every decompression reports success for the length
// asked for and writes nothing. Compression is the stand-in's.
#include "standin_export.h"

STANDIN_EXPORT int32_t OodleLZ_Decompress(const void*, int32_t, void*, int32_t raw_len, int32_t, int32_t,
                                          int32_t, void*, int32_t, void*, void*, void*, int32_t, int32_t) {
  return raw_len > 0 ? raw_len : 0;
}
