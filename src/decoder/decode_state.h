// decode_state.h - what the decode paths share: the container's group headers, the rebuild of one
// stream and its checks, and the state of the one-processor path with its reader and writer tasks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "buffers/info.h"
#include "buffers/stream.h"
#include "decoder/decode.h"
#include "platform/platform.h"
#include "platform/sync.h"
#include "tasks/threading.h"

constexpr int32_t BUFSIZE = 65536;  // group data is read in pieces of this size

// The results a rebuild records when the library raised a failure, and when the memory for the
// rebuild could not be had.
constexpr int32_t REBUILD_FAILED = INT32_MIN;
constexpr int32_t REBUILD_NO_MEMORY = INT32_MIN + 1;

// Fails, naming stream 0 of group AGroup, when no library is bound to rebuild its streams with.
void CheckLibraryBound(int64_t AGroup);

// Compresses ASize decoded bytes again at ALevel into AWork, which it first grows to twice ASize.
// Returns the library's result, REBUILD_NO_MEMORY when the buffer could not grow, or REBUILD_FAILED
// when the library raised a failure. Touches only AWork; any thread.
int32_t RebuildStream(const uint8_t* ADecoded, int32_t ASize, int32_t ALevel, TMemoryStream& AWork);

// Why AResult, the rebuild of a stream of ASize decoded bytes, is not a stream; empty when it is one:
// more than 0 bytes and no more than the buffer of twice the decoded size holds.
std::string RebuildFailure(int32_t ASize, int32_t AResult);

// Fails with an EStreamError naming the stream unless AResult is a rebuilt stream; with an
// EOutOfMemory when AResult is REBUILD_NO_MEMORY.
void CheckRebuilt(int64_t AGroup, int32_t AIndex, int32_t ASize, int32_t AResult);

// The one-processor path: per group, a reader task moves the group data into Store while the writer
// task waits for it, then copies the gaps and rebuilds every stream itself, in container order.
// Who writes what, and how the others see it:
//  Input      one reader at a time, in container order: the main thread (block counts, record headers,
//             total), the reader task (group data), the writer task (gaps), then the main thread again.
//  Output     the main thread while no group task runs (raw blocks); the writer while a group runs.
//  Store      sized by the main thread before the tasks start; its memory does not move while they
//             run. The reader writes [C, A); the writer reads it once C has reached A.
//  Info, Y, A filled by the main thread before the tasks start, read-only while they run.
//  C          set to 0 by the main thread before the tasks start, then raised only by the reader, under
//             Lock, each raise followed by a notify of Changed.
//  Aborted    set under Lock by a task whose run fails, with a notify of Changed, so that no thread
//             waits for ever on one that has stopped. The run then ends with that failure.
//  Work       the writer's destination buffer.
struct TDecodeState {
  TDecodeState(TStream& AInput, TStream& AOutput);

  TStream& Input;
  TStream& Output;

  TMemoryStream Store;
  TInfo Info{DECINFCOUNT};
  TMemoryStream Work;

  int64_t Group = 0;  // the number of stream groups met so far: the current one's, counted from 1
  int32_t Y = 0;
  int32_t A = 0;
  int32_t C = 0;
  bool Aborted = false;
  TDecodeObserver* Observer = nullptr;
  platform::TLock Lock;
  platform::TCondition Changed;

  // Last, so that they are destroyed first: no task outlives the state it works on.
  TTask Task2;  // writer
  TTask Task3;  // reader
};

// Task procedures of the one-processor path; each runs on its own task once per stream group.
void ReadInput(TDecodeState& AState);
void WriteOutput(TDecodeState& AState);
