// decode_pipeline.h - decode mode on several processors: stream groups overlapped, longest streams
// first, output in container order.
#pragma once

#include <cstdint>

#include "buffers/stream.h"
#include "decoder/decode.h"

// Runs decode mode from AInput to AOutput with AWorkers (at least 2) rebuild workers, a writer task and
// the calling thread as the reader. Writes exactly what the one-processor path writes, failures
// included: everything before the first failure in container order, nothing after it, then the failure.
void DecodeOnWorkers(TStream& AInput, TStream& AOutput, int32_t AWorkers, TDecodeObserver& AObserver);

// The budget of bytes held for the output (decoded streams not yet rebuilt, rebuilt streams and gaps
// not yet written), in multiples of the largest stream group seen: its decoded bytes and its gaps held
// in memory. The decoded bytes of a stream and a gap are read only when they fit beside what is held,
// or when nothing is held, so the process holds at most two such groups, plus each worker's buffer
// (twice the largest stream it rebuilt) and the library's own memory. Only a stream that rebuilds
// longer than its decoded bytes, which encode never writes, can take the held bytes past the budget.
// At most one group more than there are workers is in flight, however small the groups are.
constexpr int64_t DECODE_BUDGET_GROUPS = 2;
// A gap longer than this is not held in memory: the reader waits until the writer has written
// everything before it and copies it to the output itself.
constexpr int32_t MAX_BUFFERED_GAP = 16 * 1048576;
