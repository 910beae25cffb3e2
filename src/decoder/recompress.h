// recompress.h - the rebuild of one stream: its decoded bytes compressed again at the recorded level,
// and the checks that the result is a stream that can be written.
#pragma once

#include <cstdint>
#include <string>

#include "buffers/info.h"
#include "buffers/stream.h"

// What a rebuild gave. The library's result is kept apart from the program's own outcomes, so that
// no value the library returns is ever taken for one of them.
struct TRebuilt {
  enum class TOutcome : uint8_t {
    Returned,  // the library returned Result
    Failed,    // the library raised a failure
    NoMemory,  // the memory for the rebuild (its buffer, or the copy of the stream) could not be had
    Starved,   // the library failed, and memory could not be had right after it either
  };
  TOutcome Outcome = TOutcome::Returned;
  int32_t Result = 0;  // the library's result, when Returned
};

// Fails, naming the first such stream, when a stream of group AGroup has an option byte (Option1 of
// AInfo's rows) that names no codec and level; else puts each row's option value in its place.
void TakeOptionValues(int64_t AGroup, TInfo& AInfo);

// Fails, naming stream 0 of group AGroup, when no library is bound to rebuild its streams with.
void CheckLibraryBound(int64_t AGroup);

// Compresses ASize decoded bytes again with the codec and level of option value AOption (levels.h)
// into AWork, which it first grows to twice ASize and
// the library's slack.
// When the library fails (raises a failure or returns no stream), a probe for memory right after
// tells whether the process is short of it. Touches only AWork; any thread.
TRebuilt RebuildStream(const uint8_t* ADecoded, int32_t ASize, int32_t AOption, TMemoryStream& AWork);

// Why ARebuilt, the rebuild of a stream of ASize decoded bytes, is not a stream; empty when it is one:
// the library returned more than 0 bytes and no more than the buffer of twice the decoded size holds.
std::string RebuildFailure(int32_t ASize, const TRebuilt& ARebuilt);

// Fails with an EStreamError naming the stream unless ARebuilt is a rebuilt stream; with an
// EOutOfMemory when its memory could not be had.
void CheckRebuilt(int64_t AGroup, int32_t AIndex, int32_t ASize, const TRebuilt& ARebuilt);
