// encode_fixture.cpp - expected containers from their parts.
#include "support/encode_fixture.h"

#include "support/codec_fixture.h"

namespace container_parts {

// The leading zero stands where a group has its stream count; "ab" gives 00 00 00 00 02 00 00 00
// 61 62.
std::string raw_block(const std::string& ABytes) {
  return le32(0) + le32(static_cast<int32_t>(ABytes.size())) + ABytes;
}

std::string one_stream_group(const std::string& ADecoded, const std::string& AGap0,
                             const std::string& AGap1) {
  const auto size = static_cast<int32_t>(ADecoded.size());
  // With a single stream, the 64-bit total equals that stream's size. Both gap lengths are written
  // even when the gaps are empty.
  return le32(1) + '\x08' + le32(size) + le64(size) + ADecoded + le32(static_cast<int32_t>(AGap0.size())) +
         AGap0 + le32(static_cast<int32_t>(AGap1.size())) + AGap1;
}

std::string end() { return le32(-1); }

}  // namespace container_parts
