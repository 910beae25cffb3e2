// crc32.h - the standard reflected CRC-32 (polynomial 0xEDB88320), equal to zlib's crc32().
#pragma once

#include <cstddef>
#include <cstdint>

// Continues the running value ACrc over ALength bytes at ABuffer; a null buffer gives 0. Folds 64
// bytes at a time with carry-less multiplication where the processor has it, else slices eight bytes
// at a time through tables. Safe to call from any thread.
uint32_t CRC32(uint32_t ACrc, const void* ABuffer, size_t ALength);

// The CRC-32 of A followed by B, from ACrcA = CRC32(0, A), ACrcB = CRC32(0, B) and B's length
// (0 or more): a few hundred operations, whatever the lengths.
uint32_t CRC32Combine(uint32_t ACrcA, uint32_t ACrcB, int64_t ALengthB);

// The two ways on their own, for the tests and the benchmark: CRC32Folding only where
// CRC32HasFolding() holds.
uint32_t CRC32Slicing(uint32_t ACrc, const void* ABuffer, size_t ALength);
uint32_t CRC32Folding(uint32_t ACrc, const void* ABuffer, size_t ALength);
bool CRC32HasFolding();
