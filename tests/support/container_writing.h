// container_writing.h - the container writer's calls that take input bytes, with their CRC-32 taken
// here: for tests that write a container by hand from strings.
#pragma once

#include <cstdint>
#include <string>

#include "buffers/crc32.h"
#include "container/container_writer.h"

inline const uint8_t* bytes_of(const std::string& AData) {
  return reinterpret_cast<const uint8_t*>(AData.data());
}
inline int32_t length_of(const std::string& AData) { return static_cast<int32_t>(AData.size()); }
inline uint32_t crc_of(const std::string& AData) { return CRC32(0, bytes_of(AData), AData.size()); }

inline void write_raw_block(TContainerWriter& AWriter, const std::string& AData) {
  AWriter.RawBlock(bytes_of(AData), length_of(AData), crc_of(AData));
}
inline void write_gap(TContainerWriter& AWriter, const std::string& AData) {
  AWriter.Gap(bytes_of(AData), length_of(AData), crc_of(AData));
}
inline void write_stood_for(TContainerWriter& AWriter, const std::string& AStream) {
  AWriter.StoodFor(length_of(AStream), crc_of(AStream));
}
