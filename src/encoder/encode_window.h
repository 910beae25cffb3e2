// encode_window.h - the window that encode works on, and what a position where the scanner reported
// a stream carries from the scan to the recorder.
#pragma once

#include <cstdint>

// The current window of the input, as the window store delivered it.
struct TWindow {
  const uint8_t* Memory = nullptr;  // offset 0 is the window's first byte
  int64_t Available = 0;            // the window with the look-ahead behind it
  int64_t Length = 0;               // the window alone: at most CHUNKSIZE
  int64_t Start = 0;                // absolute input offset of the window's first byte
};

// A position where the scanner reported a stream.
struct TCandidate {
  int64_t Offset;  // window offset
  int32_t CSize, DSize, PCodec;
};
