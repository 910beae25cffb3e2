// decode.h - decode mode: reads a container stream and writes the bytes it stands for.
#pragma once

#include <cstdint>

#include "buffers/stream.h"

// What a run held, for the benchmark and the tests.
struct TDecodeStats {
  int64_t MemoryBudget = 0;  // the run's budget in bytes
  // Most bytes held at once: the decoded and rebuilt streams, the gaps and the bookkeeping of the
  // groups in flight, and the workers' destination buffers.
  int64_t HeldPeak = 0;
  int32_t GroupsInFlightPeak = 0;  // most stream groups read and not yet written whole
};

// What decode tells a progress display. Does nothing unless a subclass says otherwise.
class TDecodeObserver {
 public:
  virtual ~TDecodeObserver() = default;
  // A rebuilt stream has been written. On the thread that wrote it.
  virtual void OnStreamWritten() {}
  // All of a block (a raw block or a stream group) has been read from the input: what was read so far
  // ends with it. AStreams is its number of streams, 0 for a raw block. On the thread that reads the
  // input, once per block, in container order.
  virtual void OnBlockRead(int32_t /*AStreams*/) {}
  // The output of one more block is all written. Once per block, in container order, on whichever
  // thread wrote it, and possibly just before the reader's OnBlockRead of the same block.
  virtual void OnBlockWritten() {}
  // Once, at the end of a run that succeeded.
  virtual void OnStats(const TDecodeStats& /*AStats*/) {}
};

struct TDecodeLimits {
  // The bytes that the groups in flight and the workers' destination buffers may take together; 0
  // takes DefaultMemoryBudget(). The next group's bytes are read only as far as they fit beside what
  // is held, but a group that alone is larger than the budget is read whole once it is the only one
  // held: it decodes alone.
  int64_t MemoryBudget = 0;
};

// Runs decode mode from AInput to AOutput until AInput ends: the container, and any containers
// joined after it (their outputs joined). Input that is no container, bytes after an end marker that
// begin none, malformed or truncated input, a failed write or a stream that cannot be rebuilt raises
// an EStreamError after everything written so far has been right. AProcessors is the number of rebuild
// workers; 0 takes the number of logical processors this process may run on. The output does not depend on
// it. AObserver may be null.
void Decode(TStream& AInput, TStream& AOutput, int32_t AProcessors = 0, TDecodeObserver* AObserver = nullptr,
            const TDecodeLimits& ALimits = {});
