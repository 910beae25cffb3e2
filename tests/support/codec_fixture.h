// codec_fixture.h - binds the stand-in codec in process and makes stand-in streams for tests.
#pragma once

#include <cstdint>
#include <string>

// Binds the stand-in's compress and decompress as the program's entry points.
void bind_standin();
// The same, with a decompress that, when it fails, writes only the first half of what it decoded:
// the reach of a failed trial then points at half the stream, the near trials of the size
// discovery miss it, and only its slow walk finds a stream (one whose length is a coarse step
// below its bound).
void bind_standin_halving_failures();
// Leaves both entry points unbound, as when no library loads.
void unbind_codec();

// A stand-in stream of ADecoded made with the given codec id and level (the fixed options).
std::string make_stream(const std::string& ADecoded, int32_t ACodec = 8, int32_t ALevel = 8);
// A stream of codec 8 at level 8 made with another option value than the fixed ones (a shortest match
// of 6): no level that encode tries reproduces it.
std::string make_foreign_stream(const std::string& ADecoded);

// A stream-rich input for the tests: Count stand-in streams of codec 8, stream i (from 0) after
// GapBase + i bytes of GapByte, with FirstSize + i * SizeStep decoded bytes from the sample generator
// (seed Seed + i; the text kind, or with MixedKinds text, zeros and mixed bytes in turn), made at
// level 8, or at OtherLevel for every i with i % OtherEvery == OtherEvery - 1 when OtherEvery > 0;
// then Tail. decoded_first, when given, gets stream 0's decoded bytes.
struct StreamRichSpec {
  int32_t Count = 6;
  size_t FirstSize = 40000;
  size_t SizeStep = 9000;
  size_t GapBase = 64;
  char GapByte = 'g';
  uint64_t Seed = 0;
  bool MixedKinds = false;
  int32_t OtherEvery = 0;
  int32_t OtherLevel = 6;
  std::string Tail;
};
std::string stream_rich_input(const StreamRichSpec& ASpec, std::string* decoded_first = nullptr);

// Little-endian fields of the container, for building expected containers from their parts.
std::string le32(int32_t AValue);
std::string le64(int64_t AValue);
