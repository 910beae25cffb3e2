// decode_fuzz.cpp - decode of arbitrary bytes as a container, in process. A plain one-thread reading
// of the container is the oracle: where it succeeds the pipeline must give the same bytes, and where
// it fails the pipeline must fail too, having written only a prefix of what the oracle could write.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "buffers/stream.h"
#include "decoder/decode.h"
#include "support/codec_fixture.h"
#include "support/container_oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool bound = (bind_standin(), true);
  (void)bound;
  std::string expected;
  const bool whole = read_container_plainly(data, size, &expected);

  TMemoryStream in;
  if (size > 0) in.WriteBuffer(data, static_cast<int32_t>(size));
  in.SetPosition(0);
  TMemoryStream out;
  bool succeeded = true;
  try {
    Decode(in, out, 3);
  } catch (const std::exception&) {
    succeeded = false;
  }
  const std::string got(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.GetSize()));
  if (succeeded != whole) std::abort();
  if (whole && got != expected) std::abort();
  if (!whole && (got.size() > expected.size() || expected.compare(0, got.size(), got) != 0)) std::abort();
  return 0;
}
