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
  int64_t Sequence = 0;             // 0 for the input's first window, then 1, 2, ...
};

// The priority of a job of window AWindow about its window offset AOffset (lower runs first): the
// jobs of a window run before those of the windows after it, so the verification of a window goes on
// while the next one is scanned, and the next window's scan fills the processors that it leaves
// free. Window offsets stay below 2^33, and the sizing helpers' priorities start at 2^62.
inline uint64_t JobPriority(const TWindow& AWindow, int64_t AOffset) {
  return (static_cast<uint64_t>(AWindow.Sequence + 1) << 34) + static_cast<uint64_t>(AOffset);
}
// Before every job of window AWindow, after those of the windows before it.
inline uint64_t FirstPriority(const TWindow& AWindow) { return JobPriority(AWindow, 0) - 1; }

// A position where the scanner reported a stream.
struct TCandidate {
  int64_t Offset;  // window offset
  int32_t CSize, DSize, PCodec;
  // The scan of its segment had walked all it may before this position: the position and the rest
  // of the segment are not tested (their bytes go out unchanged).
  bool WalkOver = false;
};
