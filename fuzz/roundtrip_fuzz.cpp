// roundtrip_fuzz.cpp - encode then decode of arbitrary bytes, in process: the result is the input.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/codec_fixture.h"
#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool bound = (bind_standin(), true);
  (void)bound;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (round_trip_bytes(input, 2, 2) != input) std::abort();
  return 0;
}
