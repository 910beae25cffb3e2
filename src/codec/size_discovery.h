// size_discovery.h - finds the exact decoded length of a delimited candidate stream by trial decodes.
#pragma once

#include <cstdint>

constexpr int32_t TCOUNT = 16;   // coarse trials
constexpr int32_t SCOUNT = 192;  // fine trials

// Input/InSize: the compressed stream; Output: a buffer of at least 2 x OutSize bytes; OutSize: the
// decoded-length bound (at least 262,144). Returns the decoded length, with the decoded bytes at
// Output[0 ..), or 0 when none was found. Main thread only. A fault inside the library is not caught
// here (it arrives as an EStreamError).
int32_t GetOodleUS(const uint8_t* Input, int32_t InSize, uint8_t* Output, int32_t OutSize);
