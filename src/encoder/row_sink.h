// row_sink.h - what the scan and sizing of a window hand on: the window's pieces' CRC-32s and its
// sized candidates, in input order. The recorder takes them; a test may take them instead.
#pragma once

#include <cstdint>

#include "encoder/encode_window.h"
#include "encoder/window_crcs.h"
#include "tasks/buffer_pool.h"

// Called by the encoding thread, but Crcs, whose pieces the scan's jobs set on the workers (each
// piece by one job, read only once those jobs have been waited for).
class TRowSink {
 public:
  // Once a candidate's decoded bytes would pass the window's share of the budget, the window takes
  // no more candidates.
  virtual bool StoreFull() const = 0;
  // Candidate AFound, whose ADecodedLength decoded bytes are at the start of ADecoded, in input
  // order. False when the window takes no more candidates (then reported over-budget). A failure (no
  // memory) leaves nothing of the candidate and passes on: the run fails.
  virtual bool Record(const TCandidate& AFound, int32_t ADecodedLength, TPoolBuffer ADecoded) = 0;
  // The CRC-32s of the window's pieces, set by the scan.
  virtual TWindowCrcs& Crcs() = 0;

 protected:
  ~TRowSink() = default;
};
