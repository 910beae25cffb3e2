// standin_export_compress.cpp - the exported compress entry point of the stand-in library files.
#include "standin_codec.h"
#include "standin_cost.h"
#include "standin_export.h"

// The options record is read through a copy, so its alignment does not matter; a dictionary is
// not supported and makes the call fail. In the vendor-cost mode the call is charged per byte of
// its input at the level's published speed, whatever it returns.
STANDIN_EXPORT int32_t OodleLZ_Compress(int32_t codec, const void* src, int32_t src_len, void* dst,
                                        int32_t level, const void* options, const void* dict,
                                        int32_t /*a8*/) {
  if (dict != nullptr) return 0;
  const standin::CostMeter meter;
  const int32_t n = standin::compress(codec, src, src_len, dst, level,
                                      static_cast<const standin::CompressOptions*>(options));
  meter.settle(standin::vendor_compress_ns_per_byte(level), src_len > 0 ? size_t(src_len) : 0);
  return n;
}
