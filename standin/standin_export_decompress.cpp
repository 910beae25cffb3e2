// standin_export_decompress.cpp - the exported decompress entry point of the stand-in library.
#include <algorithm>

#include "standin_codec.h"
#include "standin_cost.h"
#include "standin_export.h"

// Every call is checked as fully as FUZZSAFE would ask; the other arguments have no effect. In the
// vendor-cost mode the call is charged per byte it wrote; a call that fails is charged at least what
// the stream's blocks stand for, since the vendor's decoder finds a wrong length only at the
// stream's end.
STANDIN_EXPORT int32_t OodleLZ_Decompress(const void* comp, int32_t comp_size, void* raw, int32_t raw_len,
                                          int32_t /*fuzz_safe*/, int32_t /*check_crc*/, int32_t /*verbosity*/,
                                          void* /*dec_buf_base*/, int32_t /*dec_buf_size*/,
                                          void* /*callback*/, void* /*callback_user_data*/,
                                          void* /*decoder_memory*/, int32_t /*decoder_memory_size*/,
                                          int32_t /*thread_phase*/) {
  const standin::CostMeter meter;
  size_t produced = 0;
  const int32_t n = standin::decompress(comp, comp_size, raw, raw_len, &produced);
  if (n == 0 && standin::vendor_cost_mode())
    produced = std::max(produced, standin::decoded_extent(comp, comp_size));
  meter.settle(standin::vendor_decompress_ns_per_byte(standin::codec_of_stream(comp, comp_size)), produced);
  return n;
}
