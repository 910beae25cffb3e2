// size_discovery_fuzz.cpp - the decoded size discovery with the stand-in codec on arbitrary candidate
// bytes: whatever the bytes, it returns 0 or a length whose decode succeeds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/oodle_dll.h"
#include "codec/scanner.h"
#include "codec/size_discovery.h"
#include "standin/standin_codec.h"
#include "support/codec_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool bound = (bind_standin(), true);
  (void)bound;
  if (size < 8 || size > (1u << 20)) return 0;
  std::unique_ptr<uint8_t[]> exact(new uint8_t[size]);
  std::memcpy(exact.get(), data, size);
  int32_t CSize = 0, DSize = 0, PCodec = 0;
  GetOodleSI(exact.get(), static_cast<int32_t>(size), CSize, DSize, PCodec, true);
  // Keep the work per input bounded: the bound can be far larger than the input.
  if (CSize <= 0 || DSize > (16 << 20)) return 0;
  std::vector<uint8_t> output(2 * static_cast<size_t>(DSize) + OodleDLL::BUFFER_SLACK);
  const int32_t U = GetOodleUS(exact.get(), CSize, output.data(), DSize);
  if (U < 0 || U > DSize) std::abort();
  if (U > 0) {
    std::vector<uint8_t> again(static_cast<size_t>(U));
    if (standin::decompress(exact.get(), CSize, again.data(), U) != U) std::abort();
    if (std::memcmp(again.data(), output.data(), static_cast<size_t>(U)) != 0) std::abort();
  }
  return 0;
}
