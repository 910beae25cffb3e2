// window_writer.h - writes a window to the container: its stream groups with their gap entries, or
// one raw block. The window's rows are final when these are called.
#pragma once

#include <cstdint>
#include <span>

#include "buffers/info.h"
#include "container/container_writer.h"
#include "encoder/encode_window.h"
#include "encoder/window_crcs.h"

// The stream groups of a window whose table AInfo holds its kept rows (at least one), their decoded
// bytes in AStore. AStartPosition2 is the carry-over count: read for the first gap, set from the
// window's last stream. ACrcs: the CRC-32s of the window's pieces.
void WriteGroups(TContainerWriter& AWriter, const TWindow& AWindow, const TWindowCrcs& ACrcs,
                 const TInfo& AInfo, const uint8_t* AStore, int32_t& AStartPosition2);
// The window as one raw block after the carry-over count, which is then 0; nothing when the window is
// empty and nothing is carried over.
void WriteRawBlock(TContainerWriter& AWriter, const TWindow& AWindow, const TWindowCrcs& ACrcs,
                   int32_t& AStartPosition2);

// The stream groups of a window: returns one past the last row of the group that starts at row AFirst,
// the longest run of rows whose decoded sizes add up to at most DECODESIZE; a row that is larger
// alone forms a group by itself. Every group takes at least one row.
int32_t GroupEnd(std::span<const uint32_t> AUnpackedSizes, int32_t AFirst);
