// window_writer.h - writes a window to the container: its stream groups with their gap entries, or
// one raw block. The window's rows are final when these are called.
#pragma once

#include <cstdint>

#include "buffers/info.h"
#include "buffers/stream.h"
#include "encoder/encode_window.h"

// The stream groups of a window whose table AInfo holds its kept rows (at least one), their decoded
// bytes in AStore. AStartPosition2 is the carry-over count: read for the first gap, set from the
// window's last stream.
void WriteGroups(TStream& AOutput, const TWindow& AWindow, const TInfo& AInfo, const uint8_t* AStore,
                 int32_t& AStartPosition2);
// The window as one raw block after the carry-over count, which is then 0; nothing when the window is
// empty and nothing is carried over.
void WriteRawBlock(TStream& AOutput, const TWindow& AWindow, int32_t& AStartPosition2);
// A gap entry: ALength as int32, then that many bytes of the window from AFrom.
void WriteWindowBytes(TStream& AOutput, const TWindow& AWindow, int64_t AFrom, int64_t ALength);
