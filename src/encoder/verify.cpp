// verify.cpp - the verification of a candidate: it is kept only when the library, with a codec and
// level that decode is then told, turns its decoded bytes back into exactly the bytes found in the input.
#include <algorithm>
#include <cstring>

#include "buffers/crc32.h"
#include "codec/levels.h"
#include "codec/oodle_dll.h"
#include "encoder/encode_state.h"

bool Reproduces(const uint8_t* ADecoded, int32_t ADecodedSize, const uint8_t* AFound, int32_t AFoundSize,
                uint32_t AChecksum, uint8_t* ADestination, int32_t AOption) {
  const int32_t V3 = OodleDLL::Compress(ADecoded, ADecodedSize, ADestination, LevelOf(AOption), CodecIdOf(AOption));
  // A result beyond the room given is the library's fault, not a length to read the buffer by.
  if (V3 <= 0 || V3 > OodleDLL::CompressRoom(ADecodedSize)) return false;
  // The checksum is the quick first test. A matching checksum alone would let a stream that the
  // library makes differently through (about one in 4e9): decode would then write other bytes.
  // So the length and the bytes themselves must match too.
  if (CRC32(0, ADestination, static_cast<size_t>(V3)) != AChecksum) return false;
  if (V3 != AFoundSize) return false;
  return std::memcmp(ADestination, AFound, static_cast<size_t>(V3)) == 0;
}

int32_t ReproducingLevel(const uint8_t* ADecoded, int32_t ADecodedSize, const uint8_t* AFound, int32_t AFoundSize,
                         uint32_t AChecksum, uint8_t* ADestination, TTries& ATries, TLevelWork& AWork) {
  for (size_t i = 0; i < ATries.Levels.Count; i++) {
    const int32_t option = ATries.Levels.Levels[i];
    if ((ATries.Tried & LevelBit(option)) != 0) continue;
    // Every codec's try costs what codec 8's does at that level.
    const double cost = Level8Equivalents(LevelOf(option), ADecodedSize);
    if (i >= ATries.Levels.Free && ATries.Spent + cost > ATries.WorkCap) {
      ATries.Cut = true;
      continue;
    }
    ATries.Spent += cost;
    ATries.Tried |= LevelBit(option);
    const size_t at = WorkSlot(option);
    AWork.Compressions[at].fetch_add(1, std::memory_order_relaxed);
    AWork.Bytes[at].fetch_add(ADecodedSize, std::memory_order_relaxed);
    if (Reproduces(ADecoded, ADecodedSize, AFound, AFoundSize, AChecksum, ADestination, option)) return option;
  }
  return 0;
}
