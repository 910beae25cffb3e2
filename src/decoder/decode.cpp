// decode.cpp - the decode pipeline: reads the container stream block by block.
#include "decoder/decode.h"

#include "encoder/container_format.h"

void Decode(TStream& AInput, TStream& AOutput, int32_t) {
  for (;;) {
    int32_t Y = ReadInt32(AInput);
    if (Y < 0) return;
    if (Y > 0) throw EStreamError("Stream groups are not supported yet");
    int32_t L = ReadInt32(AInput);
    if (L > 0) AOutput.CopyFrom(AInput, L);
  }
}
