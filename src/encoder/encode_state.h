// encode_state.h - the state that the encode pipeline shares with its verification workers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "buffers/info.h"
#include "buffers/stream.h"
#include "tasks/buffer_pool.h"

// Written by the main thread only while no worker verifies; during a verification pass the workers
//  - read Info's rows and write only the Option cell of the rows they claimed,
//  - read Store and Window (which do not move or change during the pass),
//  - take their compression buffers from Pool,
//  - draw their rows from T2 by atomic increments (-1 at the start).
// The main thread reads the results after every worker has returned, which orders their writes
// before it.
struct TEncodeState {
  TMemoryStream Store;  // decoded bytes of the window's candidates, appended in scan order
  TInfo Info{ENCINFCOUNT};
  TBufferPool* Pool = nullptr;        // work buffers, within the memory budget
  const uint8_t* Window = nullptr;    // the current window's memory
  std::atomic<int32_t> T2{-1};
  std::atomic<int64_t> Compressions{0};  // compress calls, for the benchmark
};

// The stream groups of a window: returns one past the last row of the group that starts at row AFirst,
// the longest run of rows whose decoded sizes add up to at most DECODESIZE; a row that is larger
// alone forms a group by itself. Every group takes at least one row.
int32_t GroupEnd(std::span<const uint32_t> AUnpackedSizes, int32_t AFirst);

// The verification worker: claims rows one at a time and sets Option to the level when compressing the
// row's decoded bytes gives back exactly the bytes found in the window. Returns when no row is left.
void Compress(TEncodeState& S);
