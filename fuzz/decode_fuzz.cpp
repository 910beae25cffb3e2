// decode_fuzz.cpp - decode of arbitrary bytes as a container, in process. A plain one-thread reading
// of the container is the oracle: where the pipeline succeeds the oracle must too, with the same bytes,
// and where the pipeline fails it must have written only a prefix of what the oracle could write.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/codec_fixture.h"
#include "support/container_oracle.h"
#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool bound = (bind_standin(), true);
  (void)bound;
  std::string expected;
  const bool whole = read_container_plainly(data, size, &expected);

  const DecodeOutcome decoded = decode_bytes(std::string_view(reinterpret_cast<const char*>(data), size), 3);
  const std::string& got = decoded.out;
  // The plain reading passes over check records, so decode may fail where it succeeds (a record
  // damaged or misplaced, restored bytes that differ from their check), never the other way round.
  if (decoded.succeeded && !whole) std::abort();
  if (decoded.succeeded && got != expected) std::abort();
  if (!decoded.succeeded && (got.size() > expected.size() || expected.compare(0, got.size(), got) != 0))
    std::abort();
  return 0;
}
