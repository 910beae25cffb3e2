// recompress.h - the rebuild of one stream: its decoded bytes compressed again at the recorded level,
// and the checks that the result is a stream that can be written.
#pragma once

#include <cstdint>
#include <string>

#include "buffers/stream.h"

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
