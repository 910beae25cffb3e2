// window_writer.cpp - the container writer of encode: stream groups, gap entries, raw blocks.
#include "encoder/window_writer.h"

#include <algorithm>
#include <vector>

#include "container/container_format.h"
#include "encoder/encode_state.h"

int32_t GroupEnd(std::span<const uint32_t> AUnpackedSizes, int32_t AFirst) {
  const auto count = static_cast<int32_t>(AUnpackedSizes.size());
  int32_t b = AFirst;
  int64_t s = 0;
  while (b < count) {
    const int64_t u = AUnpackedSizes[static_cast<size_t>(b)];
    if (s == 0 && u > DECODESIZE) return b + 1;
    if (s + u > DECODESIZE) break;
    s += u;
    b++;
  }
  return b;
}

void WriteWindowBytes(TStream& AOutput, const TWindow& AWindow, int64_t AFrom, int64_t ALength) {
  WriteInt32(AOutput, static_cast<int32_t>(ALength));
  if (ALength > 0) AOutput.WriteBuffer(AWindow.Memory + AFrom, static_cast<int32_t>(ALength));
}

void WriteGroups(TStream& AOutput, const TWindow& AWindow, const TInfo& AInfo, const uint8_t* AStore,
                 int32_t& AStartPosition2) {
  const int32_t count = AInfo.Count();
  int32_t a = 0;
  int64_t k = AStartPosition2;
  std::vector<uint32_t> sizes(static_cast<size_t>(count));
  for (int32_t j = 0; j < count; j++) sizes[static_cast<size_t>(j)] = AInfo.Get(j, UnpackedSize);
  while (a < count) {
    const int32_t b = GroupEnd(sizes, a);
    int64_t s = 0;
    for (int32_t j = a; j < b; j++) s += sizes[static_cast<size_t>(j)];
    WriteInt32(AOutput, b - a);
    for (int32_t j = a; j < b; j++) {
      const uint8_t option = static_cast<uint8_t>(AInfo.Get(j, Option));
      AOutput.WriteBuffer(&option, 1);
      WriteInt32(AOutput, static_cast<int32_t>(AInfo.Get(j, UnpackedSize)));
    }
    WriteInt64(AOutput, s);
    for (int32_t j = a; j < b; j++)
      AOutput.WriteBuffer(AStore + AInfo.Get(j, StorePosition), static_cast<int32_t>(AInfo.Get(j, UnpackedSize)));
    for (int32_t j = a; j < b; j++) {
      const int64_t position = AInfo.Get(j, ActualPosition);
      WriteWindowBytes(AOutput, AWindow, k, std::max<int64_t>(position - k, 0));
      k = position + AInfo.Get(j, OriginalSize);
      if (j == count - 1) AStartPosition2 = static_cast<int32_t>(std::max<int64_t>(k - CHUNKSIZE, 0));
    }
    if (b < count) {
      WriteInt32(AOutput, 0);
    } else {
      WriteWindowBytes(AOutput, AWindow, k, AStartPosition2 > 0 ? 0 : std::max<int64_t>(AWindow.Length - k, 0));
    }
    a = b;
  }
}

void WriteRawBlock(TStream& AOutput, const TWindow& AWindow, int32_t& AStartPosition2) {
  if (AStartPosition2 != 0 || AWindow.Length != 0) {
    WriteInt32(AOutput, RAW_BLOCK_COUNT);
    WriteWindowBytes(AOutput, AWindow, AStartPosition2, std::max<int64_t>(AWindow.Length - AStartPosition2, 0));
  }
  AStartPosition2 = 0;
}
