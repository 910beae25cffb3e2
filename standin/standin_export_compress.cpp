// standin_export_compress.cpp - the exported compress entry point of the stand-in library files.
#include "standin_codec.h"
#include "standin_export.h"

// The options record is read through a copy, so its alignment does not matter; a dictionary is
// not supported and makes the call fail.
STANDIN_EXPORT int32_t OodleLZ_Compress(int32_t codec, const void* src, int32_t src_len, void* dst,
                                        int32_t level, const void* options, const void* dict,
                                        int32_t /*a8*/) {
  if (dict != nullptr) return 0;
  return standin::compress(codec, src, src_len, dst, level,
                           static_cast<const standin::CompressOptions*>(options));
}
