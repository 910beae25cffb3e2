// scanner_fuzz.cpp - the stream scanner on arbitrary bytes. Each input lies in an allocation of exactly
// its size, so any read past the data is caught; every reported stream must fit in the data, and the
// fast skip must agree with a test at every position.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "codec/scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 30)) return 0;
  std::unique_ptr<uint8_t[]> exact(new uint8_t[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(exact.get(), data, size);
  const uint8_t* begin = exact.get();
  const uint8_t* end = begin + size;
  const uint8_t* next = FindFirstBlockCandidate(begin, end);
  for (size_t p = 0; p < size; p++) {
    int32_t CSize = 0, DSize = 0, PCodec = 0;
    GetOodleSI(begin + p, static_cast<int32_t>(size - p), CSize, DSize, PCodec, true);
    if (CSize < 0 || DSize < 0 || static_cast<size_t>(CSize) > size - p) std::abort();
    if ((CSize == 0) != (DSize == 0)) std::abort();
    if (CSize > 0 && (PCodec < 0 || PCodec > 3)) std::abort();
    // Every position before the next candidate byte reports no stream.
    if (begin + p < next && CSize != 0) std::abort();
    if (begin + p == next) next = FindFirstBlockCandidate(begin + p + 1, end);
  }
  return 0;
}
