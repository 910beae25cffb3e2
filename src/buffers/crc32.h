// crc32.h - the standard reflected CRC-32 (polynomial 0xEDB88320), equal to zlib's crc32().
#pragma once

#include <cstddef>
#include <cstdint>

// Continues the running value ACrc over ALength bytes at ABuffer; a null buffer gives 0.
// Safe to call from any thread.
uint32_t CRC32(uint32_t ACrc, const void* ABuffer, size_t ALength);
