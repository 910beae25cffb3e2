// encode_fixture.h - the containers that tests expect from the encoder, built from their parts.
#pragma once

#include <cstdint>
#include <string>

#include "support/harness.h"

// The container that Encode writes for AInput with AProcessors workers, reporting to AObserver.
inline std::string encode_string(const std::string& AInput, int32_t AProcessors,
                                 TEncodeObserver* AObserver = nullptr) {
  return encode_bytes(AInput, AProcessors, AObserver);
}

// The parts of an expected container.
namespace container_parts {

// A raw block that holds ABytes.
std::string raw_block(const std::string& ABytes);
// A stream group of one stream verified at level 8: its decoded bytes and the gaps before and after it.
std::string one_stream_group(const std::string& ADecoded, const std::string& AGap0, const std::string& AGap1);
// The end marker.
std::string end();

}  // namespace container_parts
