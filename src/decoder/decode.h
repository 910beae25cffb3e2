// decode.h - decode mode: reads a container stream and writes the bytes it stands for.
#pragma once

#include <cstdint>

#include "buffers/stream.h"

// What decode tells a progress display. Does nothing unless a subclass says otherwise.
class TDecodeObserver {
 public:
  virtual ~TDecodeObserver() = default;
  // A rebuilt stream has been written. On the thread that wrote it.
  virtual void OnStreamWritten() {}
  // All of a block (a raw block or a stream group) has been read from the input: what was read so far
  // ends with it. On the thread that reads the input, once per block, in container order.
  virtual void OnBlockRead() {}
  // The output of one more block is all written. Once per block, in container order, on whichever
  // thread wrote it, and possibly just before the reader's OnBlockRead of the same block.
  virtual void OnBlockWritten() {}
};

// Runs decode mode from AInput to AOutput up to the end marker; nothing after it is read. Malformed or
// truncated input, a failed write or a stream that cannot be rebuilt raises an EStreamError after
// everything written so far has been right. AProcessors as for Encode. AObserver may be null.
void Decode(TStream& AInput, TStream& AOutput, int32_t AProcessors = 0, TDecodeObserver* AObserver = nullptr);
