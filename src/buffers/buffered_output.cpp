// buffered_output.cpp - the write-gathering stream.
#include "buffers/buffered_output.h"

#include <cstring>

TBufferedOutput::TBufferedOutput(TStream& ATarget, int32_t ACapacity)
    : FTarget(ATarget), FBuffer(new uint8_t[static_cast<size_t>(ACapacity)]), FCapacity(ACapacity) {}

int32_t TBufferedOutput::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  // Pieces of 64 KiB and more are large enough to go out on their own.
  const int32_t direct = FCapacity < 65536 ? FCapacity : 65536;
  if (Count >= direct || Count > FCapacity - FFill) Flush();
  if (Count >= direct) {
    FTarget.WriteBuffer(Buffer, Count);
    return Count;
  }
  std::memcpy(FBuffer.get() + FFill, Buffer, static_cast<size_t>(Count));
  FFill += Count;
  return Count;
}

void TBufferedOutput::Flush() {
  if (FFill == 0) return;
  const int32_t fill = FFill;
  FFill = 0;  // a failed flush drops what was gathered: the run ends with that failure anyway
  FTarget.WriteBuffer(FBuffer.get(), fill);
}

void RunWithGatheredOutput(TStream& AOutput, const std::function<void(TStream&)>& ARun) {
  TBufferedOutput output(AOutput);
  RunThenFlush(output, [&] { ARun(output); });
}
