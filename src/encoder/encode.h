// encode.h - encode mode: reads any bytes and writes the container stream.
#pragma once

#include <cstdint>

#include "buffers/stream.h"

// Runs encode mode from AInput to AOutput until AInput ends. AProcessors is the number of verification
// workers; 0 takes the number of logical processors this process may run on.
void Encode(TStream& AInput, TStream& AOutput, int32_t AProcessors = 0);
