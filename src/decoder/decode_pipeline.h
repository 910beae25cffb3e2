// decode_pipeline.h - the decode pipeline: stream groups overlapped as far as the memory budget allows,
// the dearest rebuilds (the largest streams, weighed by level) first, output in container order.
#pragma once

#include <cstdint>

#include "buffers/stream.h"
#include "decoder/decode.h"

// Runs decode mode from AInput to AOutput with AWorkers (at least 1) rebuild workers, a writer task and
// the calling thread as the reader. The output does not depend on AWorkers, failures included:
// everything before the first failure in container order is written, nothing after it, then the
// failure is raised.
//
// What is held for the output (the decoded bytes of streams not yet rebuilt, rebuilt streams and gaps
// not yet written, the bookkeeping of each group in flight) and the workers' destination buffers (twice
// the largest stream each has rebuilt, which stay) are kept within ABudget bytes: the reader takes the
// next stream, gap or group only when it fits beside what is held and the buffers that the workers may
// grow to, or when everything before its group has been written. So a group that alone is larger than
// the budget is read whole, alone. Only a stream that rebuilds longer than its decoded bytes, which
// encode never writes, takes what is held past what was counted for it.
void DecodeOnWorkers(TStream& AInput, TStream& AOutput, int32_t AWorkers, int64_t ABudget,
                     TDecodeObserver& AObserver);

// A gap longer than this is not held in memory: the reader waits until the writer has written
// everything before it and copies it to the output itself.
constexpr int32_t MAX_BUFFERED_GAP = 16 * 1048576;
