// encode.h - encode mode: reads any bytes and writes the container stream.
#pragma once

#include <cstdint>

#include "buffers/stream.h"

// What became of a position where the scanner reported a stream.
enum class TCandidateOutcome {
  SkippedClass,  // codec class 2 or 3: never a candidate
  DecodeFailed,  // no decoded length found, or the decode failed
  NotLarger,     // decoded length not greater than the compressed length
  Decoded,       // recorded (the final outcome is one of the three below)
  Overlapped,    // starts inside a stream accepted before it
  Unverified,    // compressing its decoded bytes again did not give the bytes found
  Kept           // replaced by its decoded bytes in the container
};

struct TCandidateReport {
  int64_t Offset;      // absolute input offset of the stream's first byte
  int32_t Compressed;  // its length in the input
  int32_t Bound;       // the decoded-length bound the scanner gave
  int32_t Class;       // codec class 0 to 3
  int32_t Decoded;     // its exact decoded length, 0 when not decoded
  TCandidateOutcome Outcome;
};

// Sees every reported position of every window, in input order, once the window's outcome is known.
// Called on the encoding thread.
class TEncodeObserver {
 public:
  virtual ~TEncodeObserver() = default;
  virtual void OnCandidate(const TCandidateReport& AReport) = 0;
  // After each window: the seconds the main thread spent scanning and decoding candidates, and the
  // seconds the verification pass took.
  virtual void OnWindowTimes(double /*AScanSeconds*/, double /*AVerifySeconds*/) {}
};

// Runs encode mode from AInput to AOutput until AInput ends. AProcessors is the number of verification
// workers; 0 takes the number of logical processors this process may run on.
void Encode(TStream& AInput, TStream& AOutput, int32_t AProcessors = 0, TEncodeObserver* AObserver = nullptr);
