// scan_window.h - the scan scheduler alone on one window of bytes, handing what it sizes to a sink:
// for the tests of the scheduler and the benchmark of scan and sizing.
#pragma once

#include <cstdint>
#include <string>

#include "encoder/row_sink.h"

// What one scan of a window took: the trial decodes made and the lengths asked of them, and the
// seconds of the scheduler's run alone.
struct TWindowScan {
  int64_t Decodes = 0;
  int64_t Bytes = 0;
  double Seconds = 0;
};

// Scans AInput (its first CHUNKSIZE bytes, the rest its look-ahead) as one window with AProcessors
// workers and a pool of APoolBytes, handing every stream it sizes to ASink, whose CRC-32 table it
// resets first.
TWindowScan scan_window(const std::string& AInput, int32_t AProcessors, TRowSink& ASink,
                        int64_t APoolBytes = int64_t{512} << 20);
