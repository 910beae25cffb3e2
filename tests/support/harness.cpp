// harness.cpp - the program's two modes in process on bytes.
#include "support/harness.h"

#include "decoder/decode.h"

// Carries byte strings through the encoder and decoder by way of memory streams. An input stream
// is filled and rewound, Encode or Decode runs into a fresh output stream, and the whole output is
// copied out as a string. decode_bytes goes through run_decode, which turns an EStreamError into
// text, while round_trip_bytes calls Decode directly so that the failure stays an exception.
std::string stream_bytes(TMemoryStream& AStream) {
  if (AStream.GetSize() == 0) return {};
  return std::string(reinterpret_cast<const char*>(AStream.Memory()), static_cast<size_t>(AStream.GetSize()));
}

void load_stream(TMemoryStream& AStream, std::string_view ABytes) {
  if (!ABytes.empty()) AStream.WriteBuffer(ABytes.data(), static_cast<int32_t>(ABytes.size()));
  AStream.SetPosition(0);
}

std::string encode_bytes(std::string_view AInput, int32_t AProcessors, TEncodeObserver* AObserver,
                         const TEncodeLimits& ALimits) {
  TMemoryStream in;
  load_stream(in, AInput);
  TMemoryStream out;
  Encode(in, out, AProcessors, AObserver, ALimits);
  return stream_bytes(out);
}

std::string run_decode(TStream& AInput, TStream& AOutput, int32_t AProcessors) {
  try {
    Decode(AInput, AOutput, AProcessors);
  } catch (const EStreamError& failure) {
    const std::string text = failure.what();
    return text.empty() ? "(a failure without text)" : text;
  }
  return {};
}

DecodeOutcome decode_bytes(std::string_view AContainer, int32_t AProcessors) {
  TMemoryStream in;
  load_stream(in, AContainer);
  TMemoryStream out;
  DecodeOutcome outcome;
  outcome.error = run_decode(in, out, AProcessors);
  // run_decode substitutes a fixed text when an EStreamError has none, so an empty string can only
  // mean that Decode returned normally.
  outcome.succeeded = outcome.error.empty();
  outcome.out = stream_bytes(out);
  return outcome;
}

std::string round_trip_bytes(std::string_view AInput, int32_t AEncodeProcessors, int32_t ADecodeProcessors) {
  TMemoryStream container;
  load_stream(container, encode_bytes(AInput, AEncodeProcessors));
  TMemoryStream out;
  Decode(container, out, ADecodeProcessors);
  return stream_bytes(out);
}
