// kept_streams.h - the compressed bytes of the streams that earlier windows of the run kept, each
// with the option value it was kept with: a later window that holds the same bytes again (the same
// asset in another package of an archive) takes that decision without a try, since the same bytes
// decode to the same bytes and compress back to them with the same option.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

// Holds at most its capacity of streams, the oldest dropped first, so that what it holds depends
// only on the input and the capacity. Used by the encoding thread alone.
class TKeptStreams {
 public:
  // The capacity that a memory budget of ABudget gives: a sixty-fourth of it, at most 64 MiB, and
  // none under a budget of 256 MiB, which leaves no room beside the windows.
  static int64_t CapacityOf(int64_t ABudget) {
    return ABudget < (int64_t{256} << 20) ? 0 : std::min<int64_t>(ABudget / 64, MOST);
  }
  static constexpr int64_t MOST = int64_t{64} << 20;

  explicit TKeptStreams(int64_t ACapacity = MOST) : FCapacity(ACapacity) {}
  int64_t Capacity() const { return FCapacity; }

  // The low 8 bits of the option value that a stream with the compressed bytes ABytes[0, ACSize)
  // (CRC-32 ACrc) of codec class AClass was kept with; 0 when none is held.
  uint8_t Find(const uint8_t* ABytes, int32_t ACSize, uint32_t ACrc, int32_t AClass) const;
  // Holds the stream, unless it is held already or is larger than the capacity.
  void Remember(const uint8_t* ABytes, int32_t ACSize, uint32_t ACrc, int32_t AClass, uint8_t AVerdict);

  int64_t Bytes() const { return FBytes; }

 private:
  struct TEntry {
    uint64_t Key;
    int32_t Class;
    uint8_t Verdict;
    std::vector<uint8_t> Bytes;
  };
  static uint64_t KeyOf(int32_t ACSize, uint32_t ACrc) {
    return (uint64_t{static_cast<uint32_t>(ACSize)} << 32) | ACrc;
  }
  const TEntry* Held(const uint8_t* ABytes, int32_t ACSize, uint32_t ACrc, int32_t AClass) const;

  const int64_t FCapacity;
  std::deque<TEntry> FEntries;  // oldest first; entry i has the number FFirst + i
  uint64_t FFirst = 0;
  std::unordered_multimap<uint64_t, uint64_t> FByKey;  // (compressed length, CRC-32) to entry numbers
  int64_t FBytes = 0;
};
