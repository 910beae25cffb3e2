// window_crcs.h - the CRC-32 of each piece of a window, taken by the scan while the piece is in its
// cache, so that the CRC-32 of any run of the window's bytes costs only the parts at its two ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TWindowCrcs {
 public:
  static constexpr int64_t PIECE = 1 << 16;

  // For a window of ALength bytes; every piece is to be set before Of is called.
  void Reset(int64_t ALength);
  // Piece AIndex holds the window bytes from AIndex x PIECE, PIECE of them or up to the window's end.
  // One job per piece; Of reads the pieces only after those jobs have been waited for.
  void Set(int64_t AIndex, uint32_t ACrc) { FCrcs[static_cast<size_t>(AIndex)] = ACrc; }
  // The CRC-32 of the ALength bytes at window offset AFrom of AMemory, the window's memory; bytes
  // beyond the window (its look-ahead) are read.
  uint32_t Of(const uint8_t* AMemory, int64_t AFrom, int64_t ALength) const;

 private:
  std::vector<uint32_t> FCrcs;
  int64_t FLength = 0;
};
