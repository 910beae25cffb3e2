// standin_decompress_fuzz.cpp - libFuzzer target: the stand-in decompressor on arbitrary bytes.
// The first two input bytes choose the length asked for; the rest is the stream. Any result must be
// 0 or the length asked for, with no write past it (exact-size heap buffer, under ASan).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "standin/standin_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t ask = 1 + int32_t(data[0] | data[1] << 8) * 64;
  std::vector<uint8_t> comp(data + 2, data + size);  // exact size: an over-read is caught
  std::vector<uint8_t> raw(static_cast<size_t>(ask));
  const int32_t r = standin::decompress(comp.data(), int32_t(comp.size()), raw.data(), ask);
  if (r != 0 && r != ask) std::abort();
  if (r == ask) {
    // A stream that decodes must decode the same way into a second buffer.
    std::vector<uint8_t> again(static_cast<size_t>(ask), 0xC7);
    if (standin::decompress(comp.data(), int32_t(comp.size()), again.data(), ask) != ask || again != raw)
      std::abort();
  }
  return 0;
}
