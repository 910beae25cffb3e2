// standin_variant_faultcompress.cpp - test library: decompression is the stand-in's, compression
// raises a real memory access fault (a store into the unmapped first page). Built without sanitizers,
// so the fault reaches the caller as a fault and not as a sanitizer report.
#include "standin_export.h"

STANDIN_EXPORT int32_t OodleLZ_Compress(int32_t, const void*, int32_t, void*, int32_t, const void*,
                                        const void*, int32_t) {
  volatile uintptr_t address = 64;
  *reinterpret_cast<volatile int32_t*>(address) = 1;
  return 0;
}
