// encode.cpp - the encode pipeline: reads the input in windows and writes the container stream.
#include "encoder/encode.h"

#include <algorithm>

#include "buffers/data_store.h"
#include "encoder/container_format.h"

void Encode(TStream& AInput, TStream& AOutput, int32_t) {
  TDataStore DS(AInput, true, 1, CHUNKSIZE);
  while (!DS.Done()) {
    DS.Load();
    TMemoryStreamEx& window = DS.Slot(0);
    const int64_t E = std::min<int64_t>(window.GetSize(), CHUNKSIZE);
    if (E == 0) continue;
    WriteInt32(AOutput, RAW_BLOCK_COUNT);
    WriteInt32(AOutput, static_cast<int32_t>(E));
    AOutput.WriteBuffer(window.Memory(), static_cast<int32_t>(E));
  }
  WriteInt32(AOutput, END_MARKER);
}
