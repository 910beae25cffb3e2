// decided_streams.h - the compressed bytes of the streams that earlier windows of the run decided,
// each with its decision: the option value it was kept with, or the pairs it tried that did not give
// it back. A later window that holds the same bytes again (the same asset in another package of an
// archive) takes a kept stream's decision without a try, and never tries again a pair that did not
// give those bytes back: the same bytes decode to the same bytes, and a pair compresses them the
// same way every time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "encoder/level_order.h"

struct TDecision {
  uint8_t Verdict = 0;   // the low 8 bits of the option value it was kept with, 0 when none gave it back
  TLevelMask Tried = 0;  // when not kept: the pairs it tried
};

// Holds at most its capacity of streams, the oldest dropped first, so that what it holds depends
// only on the input and the capacity. Used by the encoding thread alone.
class TDecidedStreams {
 public:
  static constexpr int64_t MOST = int64_t{64} << 20;
  // The capacity that a memory budget of ABudget gives: a sixty-fourth of it, at most 64 MiB, and
  // none under a budget of 256 MiB, which has none to spare.
  static int64_t CapacityOf(int64_t ABudget) {
    return ABudget < (int64_t{256} << 20) ? 0 : std::min<int64_t>(ABudget / 64, MOST);
  }

  explicit TDecidedStreams(int64_t ACapacity = MOST) : FCapacity(ACapacity) {}
  int64_t Capacity() const { return FCapacity; }

  // The decision held for a stream with the compressed bytes ABytes[0, ACSize) (CRC-32 ACrc) of codec
  // class AClass; none (a verdict of 0 with no pair tried) when none is held.
  TDecision Find(const uint8_t* ABytes, int32_t ACSize, uint32_t ACrc, int32_t AClass) const;
  // Holds the stream's decision ADecision: a stream held already keeps its verdict, or is given this
  // one, and adds the pairs tried. A stream larger than the capacity is not held.
  void Remember(const uint8_t* ABytes, int32_t ACSize, uint32_t ACrc, int32_t AClass,
                const TDecision& ADecision);

  int64_t Bytes() const { return FBytes; }

 private:
  struct TEntry {
    uint64_t Key;
    int32_t Class;
    TDecision Decision;
    std::vector<uint8_t> Bytes;
  };
  static uint64_t KeyOf(int32_t ACSize, uint32_t ACrc) {
    return (uint64_t{static_cast<uint32_t>(ACSize)} << 32) | ACrc;
  }
  // The index of the entry that holds the stream, or the count of entries when none does.
  size_t Held(const uint8_t* ABytes, int32_t ACSize, uint32_t ACrc, int32_t AClass) const;

  const int64_t FCapacity;
  std::deque<TEntry> FEntries;  // oldest first; entry i has the number FFirst + i
  uint64_t FFirst = 0;
  std::unordered_multimap<uint64_t, uint64_t> FByKey;  // (compressed length, CRC-32) to entry numbers
  int64_t FBytes = 0;
};
