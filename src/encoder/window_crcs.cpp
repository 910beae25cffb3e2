// window_crcs.cpp - CRC-32s of window runs from the CRC-32s of the window's pieces.
#include "encoder/window_crcs.h"

#include <algorithm>

#include "buffers/crc32.h"

// Keeps one CRC-32 per PIECE of a window and joins them into the CRC-32 of a run, reading bytes
// only where the run covers a piece partly or passes the window's end.
void TWindowCrcs::Reset(int64_t ALength) {
  FLength = ALength;
  FCrcs.assign(static_cast<size_t>((ALength + PIECE - 1) / PIECE), 0);
}

uint32_t TWindowCrcs::Of(const uint8_t* AMemory, int64_t AFrom, int64_t ALength) const {
  uint32_t crc = 0;
  const int64_t end = AFrom + ALength;
  for (int64_t at = AFrom; at < end;) {
    if (at >= FLength) return CRC32(crc, AMemory + at, static_cast<size_t>(end - at));
    const int64_t piece = at / PIECE;
    const int64_t pieceEnd = std::min((piece + 1) * PIECE, FLength);
    // With pieces of 65536 bytes, a run from 65000 to 140000 inside a longer window reads 536
    // bytes, combines piece 1, then reads 8928.
    if (at == piece * PIECE && pieceEnd <= end) {
      crc = CRC32Combine(crc, FCrcs[static_cast<size_t>(piece)], pieceEnd - at);
      at = pieceEnd;
    } else {
      const int64_t stop = std::min(end, pieceEnd);
      crc = CRC32(crc, AMemory + at, static_cast<size_t>(stop - at));
      at = stop;
    }
  }
  return crc;
}
