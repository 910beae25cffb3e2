// codec_fixture.h - binds the stand-in codec in process and makes stand-in streams for tests.
#pragma once

#include <cstdint>
#include <string>

// Binds the stand-in's compress and decompress as the program's entry points.
void bind_standin();
// Leaves both entry points unbound, as when no library loads.
void unbind_codec();

// A stand-in stream of ADecoded made with the given codec id and level (the fixed options).
std::string make_stream(const std::string& ADecoded, int32_t ACodec = 8, int32_t ALevel = 8);
// A stream of codec 8 at level 8 made with another option value than the fixed ones (a shortest match
// of 6): no level that encode tries reproduces it.
std::string make_foreign_stream(const std::string& ADecoded);

// Little-endian fields of the container, for building expected containers from their parts.
std::string le32(int32_t AValue);
std::string le64(int64_t AValue);
