// decode_state.h - what one decode run shares between its main thread, its reader and writer tasks
// and its rebuild workers, and the task procedures that work on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "buffers/info.h"
#include "buffers/stream.h"
#include "platform/platform.h"
#include "tasks/threading.h"

constexpr int32_t BUFSIZE = 65536;  // the reader moves the group data in pieces of this size

// The result a rebuild records when the library raised a failure or its buffer could not be had.
constexpr int32_t REBUILD_FAILED = INT32_MIN;

// One object per decode run, so that a run needs no process-wide variables and several runs can follow
// one another in one process. Who writes what, and how the others see it:
//  Input      one reader at a time, in container order: the main thread (block counts, record headers,
//             total), the reader task (group data), the writer task (gaps), then the main thread again.
//  Output     the main thread while no group task runs (raw blocks); the writer while a group runs.
//  Store      sized by the main thread before the tasks start; its memory does not move while they
//             run. The reader writes [C, A); the worker of record i overwrites the start of the
//             record's own range once C covers it; the writer reads that range once Completed[i] is set.
//  Info       filled by the main thread before the tasks start; while they run only Size2 of record i
//             is written, by the worker that claimed i.
//  Completed  one flag per record, cleared by the main thread before the tasks start; set once by the
//             worker of record i (release) after Size2, Store and Apart hold its result; the writer
//             polls it (acquire).
//  Apart      per record, the rebuilt stream when it is longer than the record's decoded bytes and so
//             cannot go back into Store; slot i is filled only by the worker of record i before
//             Completed[i], and emptied by the writer once it has written the stream.
//  Y, A       the record count and the group data length; written by the main thread before the
//             tasks start, read-only while they run.
//  C          set to 0 by the main thread before the tasks start, then raised only by the reader, with
//             release after the bytes it covers are in Store; every other thread loads it with acquire.
//  T1, T2     set to -1 by the main thread before the workers start; then only atomic increments.
//  Aborted    set by a task whose run fails; every waiting loop looks at it and gives up, so that no
//             thread waits for ever on one that has stopped. The run then ends with that failure.
//  Work[v]    belongs to the worker with index v for the group; Work[0] to the writer when N = 1.
struct TDecodeState {
  TDecodeState(TStream& AInput, TStream& AOutput, int32_t AProcessors);

  TStream& Input;
  TStream& Output;
  const int32_t N;  // rebuild workers; with 1 the writer rebuilds every stream itself

  TMemoryStream Store;
  TInfo Info{DECINFCOUNT};
  std::vector<std::unique_ptr<TMemoryStream>> Work;
  std::unique_ptr<uint8_t[]> Buffer;  // the reader's own, BUFSIZE bytes

  int32_t CompletedLength = 0;  // grows to the largest record count seen; never shrinks
  std::unique_ptr<std::atomic<bool>[]> Completed;
  std::vector<std::unique_ptr<uint8_t[]>> Apart;

  int64_t Group = 0;  // the number of stream groups met so far: the current one's, counted from 1
  int32_t Y = 0;
  int32_t A = 0;
  std::atomic<int32_t> C{0};
  std::atomic<int32_t> T1{-1};
  std::atomic<int32_t> T2{-1};
  std::atomic<bool> Aborted{false};
  std::atomic<int64_t>* StreamsWritten = nullptr;  // raised by the writer per stream; may be null

  // Last, so that they are destroyed first: no task outlives the state it works on.
  std::vector<std::unique_ptr<TTask>> Task;
  TTask Task2;  // writer
  TTask Task3;  // reader
};

// Polls APredicate every AIntervalMs until it holds (true) or the run has been aborted (false).
template <class TPredicate>
bool WaitUntil(const TDecodeState& AState, TPredicate APredicate, uint32_t AIntervalMs) {
  while (!APredicate()) {
    if (AState.Aborted.load(std::memory_order_acquire)) return false;
    platform::sleep_ms(AIntervalMs);
  }
  return true;
}

// Names record AIndex of the current group in a failure report ("stream 2 of stream group 1"): streams
// counted from 0 as the gaps around them are, groups from 1 in container order.
std::string StreamName(const TDecodeState& AState, int32_t AIndex);

// Task procedures; each runs on its own task once per stream group.
void ReadInput(TDecodeState& AState);
void WriteOutput(TDecodeState& AState);
void Recompress(TDecodeState& AState);

// Compresses record AIndex's decoded bytes in Store again, at the record's level, into AWork, which it
// first grows to twice the decoded size. Returns the library's result, or REBUILD_FAILED when the
// buffer could not grow or the library raised a failure. Touches only AWork; any thread.
int32_t RebuildRecord(const TDecodeState& AState, int32_t AIndex, TMemoryStream& AWork);

// Fails with an EStreamError naming the stream unless AResult, the rebuild result of record AIndex, is
// a stream: more than 0 bytes and no more than the buffer of twice the decoded size holds.
void CheckRebuilt(const TDecodeState& AState, int32_t AIndex, int32_t AResult);
