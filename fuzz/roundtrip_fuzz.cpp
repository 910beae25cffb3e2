// roundtrip_fuzz.cpp - encode then decode of arbitrary bytes, in process: the result is the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "buffers/stream.h"
#include "decoder/decode.h"
#include "encoder/encode.h"
#include "support/codec_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool bound = (bind_standin(), true);
  (void)bound;
  TMemoryStream input;
  if (size > 0) input.WriteBuffer(data, static_cast<int32_t>(size));
  input.SetPosition(0);
  TMemoryStream container;
  Encode(input, container, 2);
  container.SetPosition(0);
  TMemoryStream output;
  Decode(container, output, 2);
  if (output.GetSize() != static_cast<int64_t>(size)) std::abort();
  if (size > 0 && std::memcmp(output.Memory(), data, size) != 0) std::abort();
  return 0;
}
