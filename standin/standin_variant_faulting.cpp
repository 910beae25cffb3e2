// standin_variant_faulting.cpp - test library: decompression raises a real memory access fault
// (a store into the unmapped first page that the compiler cannot prove or drop). Built without
// sanitizers, so the fault reaches the caller as a fault and not as a sanitizer report.
#include "standin_export.h"

STANDIN_EXPORT int32_t OodleLZ_Decompress(const void*, int32_t, void*, int32_t, int32_t, int32_t, int32_t,
                                          void*, int32_t, void*, void*, void*, int32_t, int32_t) {
  volatile uintptr_t address = 64;
  *reinterpret_cast<volatile int32_t*>(address) = 1;
  return 0;
}
