// decode.h - decode mode: reads a container stream and writes the bytes it stands for.
#pragma once

#include <atomic>
#include <cstdint>

#include "buffers/stream.h"

// Runs decode mode from AInput to AOutput up to the end marker; nothing after it is read. Malformed or
// truncated input, a failed write or a stream that cannot be rebuilt raises an EStreamError after
// everything written so far has been right. AProcessors as for Encode. AStreamsWritten, when given, is
// raised by one (relaxed) each time a rebuilt stream has been written, for a progress display.
void Decode(TStream& AInput, TStream& AOutput, int32_t AProcessors = 0,
            std::atomic<int64_t>* AStreamsWritten = nullptr);
