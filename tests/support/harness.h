// harness.h - the program's two modes in process on bytes: the input goes into a memory stream, the
// mode runs, the output comes back as bytes. Shared by the tests, the fuzz targets and the benchmarks,
// so it needs nothing but the core library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "buffers/stream.h"
#include "encoder/encode.h"

// Everything AStream holds, whatever its position.
std::string stream_bytes(TMemoryStream& AStream);
// Appends ABytes to AStream and rewinds it, ready to be read from the start.
void load_stream(TMemoryStream& AStream, std::string_view ABytes);

// The container that Encode writes for AInput with AProcessors workers, reporting to AObserver.
// A failure of the run propagates.
std::string encode_bytes(std::string_view AInput, int32_t AProcessors, TEncodeObserver* AObserver = nullptr,
                         const TEncodeLimits& ALimits = {});

// Runs Decode from AInput to AOutput and returns the text of the EStreamError it raised, empty when it
// succeeded ("(a failure without text)" for a failure whose text is empty, so that the result always
// tells the two apart). Any other exception propagates.
std::string run_decode(TStream& AInput, TStream& AOutput, int32_t AProcessors);

struct DecodeOutcome {
  bool succeeded = false;
  std::string error;  // run_decode's text: empty exactly when succeeded
  std::string out;    // what decode wrote, also when it failed
};

// Decode of AContainer with AProcessors workers.
DecodeOutcome decode_bytes(std::string_view AContainer, int32_t AProcessors);

// Encodes AInput with AEncodeProcessors workers and decodes the container with ADecodeProcessors.
// Returns what decode wrote; a failure of either mode propagates (decode's as an EStreamError).
std::string round_trip_bytes(std::string_view AInput, int32_t AEncodeProcessors, int32_t ADecodeProcessors);
