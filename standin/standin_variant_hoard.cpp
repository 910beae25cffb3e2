// standin_variant_hoard.cpp - test library that runs the process short of memory: compression takes
// every megabyte of address space it can (up to 4 GiB), keeps all but the last four for ever and
// fails. Decompression is the stand-in's.
#include <cstdlib>

#include "standin_export.h"

STANDIN_EXPORT int32_t OodleLZ_Compress(int32_t, const void*, int32_t, void*, int32_t, const void*,
                                        const void*, int32_t) {
  constexpr size_t PIECE = size_t{1} << 20;
  // The four latest pieces are given back, so that the caller can still report what happened; the
  // others are never freed.
  void* latest[4] = {};
  for (int taken = 0; taken < 4096; taken++) {
    void* piece = std::malloc(PIECE);
    if (piece == nullptr) break;
    latest[taken % 4] = piece;
  }
  for (void* piece : latest) std::free(piece);
  return 0;
}
