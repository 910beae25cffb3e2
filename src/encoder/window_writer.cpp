// window_writer.cpp - encode's side of the container: a window's rows as stream groups and gap
// entries, or the window as a raw block.
#include "encoder/window_writer.h"

#include <algorithm>
#include <vector>

#include "container/container_format.h"

// Cuts a window's rows into stream groups and sends each to the writer as a header, decoded data
// and per-row entries, or sends the window as one raw block. GroupEnd sets where a group stops.
// AStartPosition2 tells both writers where their output starts in the window, and both then
// replace it.
int32_t GroupEnd(std::span<const uint32_t> AUnpackedSizes, int32_t AFirst) {
  const auto count = static_cast<int32_t>(AUnpackedSizes.size());
  int32_t b = AFirst;
  int64_t s = 0;
  while (b < count) {
    const int64_t u = AUnpackedSizes[static_cast<size_t>(b)];
    // Without this an oversized row would never be passed and WriteGroups would loop for ever. The
    // sum is also 0 after rows of size zero, which then share the oversized row's group.
    if (s == 0 && u > DECODESIZE) return b + 1;
    if (s + u > DECODESIZE) break;
    s += u;
    b++;
  }
  return b;
}

void WriteGroups(TContainerWriter& AWriter, const TWindow& AWindow, const TWindowCrcs& ACrcs,
                 const TInfo& AInfo, const uint8_t* AStore, int32_t& AStartPosition2) {
  const int32_t count = AInfo.Count();
  int32_t a = 0;
  int64_t k = AStartPosition2;
  std::vector<uint32_t> sizes(static_cast<size_t>(count));
  for (int32_t j = 0; j < count; j++) sizes[static_cast<size_t>(j)] = AInfo.Get(j, UnpackedSize);
  std::vector<TGroupRecord> records;
  const auto gap = [&](int64_t AFrom, int64_t ALength) {
    AWriter.Gap(AWindow.Memory + AFrom, static_cast<int32_t>(ALength),
                ACrcs.Of(AWindow.Memory, AFrom, ALength));
  };
  while (a < count) {
    const int32_t b = GroupEnd(sizes, a);
    records.clear();
    for (int32_t j = a; j < b; j++)
      records.push_back(
          {static_cast<uint8_t>(AInfo.Get(j, Option)), static_cast<int32_t>(sizes[static_cast<size_t>(j)])});
    AWriter.GroupHeader(records);
    for (int32_t j = a; j < b; j++)
      AWriter.DecodedData(AStore + AInfo.Get(j, StorePosition),
                          static_cast<int32_t>(sizes[static_cast<size_t>(j)]));
    for (int32_t j = a; j < b; j++) {
      const int64_t position = AInfo.Get(j, ActualPosition);
      gap(k, std::max<int64_t>(position - k, 0));
      const int64_t original = AInfo.Get(j, OriginalSize);
      AWriter.StoodFor(static_cast<int32_t>(original), ACrcs.Of(AWindow.Memory, position, original));
      k = position + AInfo.Get(j, OriginalSize);
      if (j == count - 1) AStartPosition2 = static_cast<int32_t>(std::max<int64_t>(k - CHUNKSIZE, 0));
    }
    if (b < count) {
      gap(k, 0);
    } else {
      gap(k, AStartPosition2 > 0 ? 0 : std::max<int64_t>(AWindow.Length - k, 0));
    }
    AWriter.EndGroup();
    a = b;
  }
}

void WriteRawBlock(TContainerWriter& AWriter, const TWindow& AWindow, const TWindowCrcs& ACrcs,
                   int32_t& AStartPosition2) {
  if (AStartPosition2 != 0 || AWindow.Length != 0) {
    // A carry-over longer than the window gives an empty block, not a negative length.
    const int64_t length = std::max<int64_t>(AWindow.Length - AStartPosition2, 0);
    AWriter.RawBlock(AWindow.Memory + AStartPosition2, static_cast<int32_t>(length),
                     ACrcs.Of(AWindow.Memory, AStartPosition2, length));
  }
  AStartPosition2 = 0;
}
