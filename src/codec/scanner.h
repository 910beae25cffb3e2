// scanner.h - decides from the raw bytes alone whether a compressed stream starts at a byte, how long
// it is, its decoded-length bound and its codec class.
#pragma once

#include <cstdint>

constexpr int32_t MINSIZE = 64;      // smallest accepted length of a stream's first block
constexpr int32_t BLKSIZE = 262144;  // decoded bytes counted per block

// On return CSize > 0 means a stream of CSize bytes (0 < CSize <= ISize) starts at Buff, decoding to at
// most DSize bytes, with codec class PCodec (0 to 3). CSize = DSize = 0: no stream. Reads no byte at or
// beyond Buff + ISize. First = false continues a scan whose totals CSize and DSize already hold.
void GetOodleSI(const uint8_t* Buff, int32_t ISize, int32_t& CSize, int32_t& DSize, int32_t& PCodec,
                bool First);

// GetOodleSI with First = true, its walk counted against AWork: reading a block header counts 16,
// every byte searched for the end of a partial uncompressed block 1. A chain of blocks that many
// headers lead into is walked again from each of them; the count keeps that within what the caller
// grants. Returns false, with CSize = DSize = 0, when AWork ran out before the walk ended.
bool GetOodleSIWithin(const uint8_t* Buff, int32_t ISize, int32_t& CSize, int32_t& DSize, int32_t& PCodec,
                      int64_t& AWork);

// The first position in [ABegin, AEnd) whose byte can start a first block (0x8C or 0xCC), or AEnd.
// Calling GetOodleSI only there gives the same results as calling it at every position.
const uint8_t* FindFirstBlockCandidate(const uint8_t* ABegin, const uint8_t* AEnd);
