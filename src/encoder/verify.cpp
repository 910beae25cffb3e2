// verify.cpp - the verification worker: a candidate is kept only when the library, with the settings
// decode will use, turns its decoded bytes back into exactly the bytes found in the input.
#include <cstring>

#include "buffers/crc32.h"
#include "codec/oodle_dll.h"
#include "encoder/encode_state.h"

void Compress(TEncodeState& S) {
  for (;;) {
    const int32_t V2 = S.T2.fetch_add(1, std::memory_order_relaxed) + 1;
    if (V2 >= S.Info.Count()) return;
    try {
      const uint32_t unpacked = S.Info.Get(V2, UnpackedSize);
      // Room for twice the decoded bytes; a buffer of the pool, so that the workers together stay
      // within the memory budget (a row waits until its buffer fits).
      TPoolBuffer work = S.Pool->Take(2 * static_cast<int64_t>(unpacked));
      S.Compressions.fetch_add(1, std::memory_order_relaxed);
      const int32_t V3 = OodleDLL::Compress(S.Store.Memory() + S.Info.Get(V2, StorePosition),
                                            static_cast<int32_t>(unpacked), work.Data(), COMPRESS_LEVEL);
      if (V3 <= 0) continue;
      // The checksum is the quick first test. A matching checksum alone would let a stream that the
      // library makes differently through (about one in 4e9): decode would then write other bytes.
      // So the length and the bytes themselves must match too.
      if (CRC32(0, work.Data(), static_cast<size_t>(V3)) != S.Info.Get(V2, Checksum)) continue;
      if (static_cast<uint32_t>(V3) != S.Info.Get(V2, OriginalSize)) continue;
      if (std::memcmp(work.Data(), S.Window + S.Info.Get(V2, ActualPosition), static_cast<size_t>(V3)) != 0)
        continue;
      S.Info.Update(V2, Option, static_cast<uint32_t>(COMPRESS_LEVEL));
    } catch (...) {
      // A failure (no memory for the buffer, a failure inside the library) leaves the row unverified.
    }
  }
}
