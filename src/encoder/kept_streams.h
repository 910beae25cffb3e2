// kept_streams.h - the compressed bytes of the streams that earlier windows of the run kept, each
// with the option value it was kept with: a later window that holds the same bytes again (the same
// asset in another package of an archive) takes that decision without a try, since the same bytes
// decode to the same bytes and compress back to them with the same option.
#pragma once

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

// Holds at most CAPACITY bytes of streams, the oldest dropped first, so that what it holds depends
// only on the input. Used by the encoding thread alone.
class TKeptStreams {
 public:
  static constexpr int64_t CAPACITY = int64_t{16} << 20;

  // The low 8 bits of the option value that a stream with the compressed bytes ABytes[0, ACSize)
  // (CRC-32 ACrc) of codec class AClass was kept with; 0 when none is held.
  uint8_t Find(const uint8_t* ABytes, int32_t ACSize, uint32_t ACrc, int32_t AClass) const;
  // Holds the stream, unless it is held already or is larger than CAPACITY.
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

  std::deque<TEntry> FEntries;  // oldest first; entry i has the number FFirst + i
  uint64_t FFirst = 0;
  std::unordered_multimap<uint64_t, uint64_t> FByKey;  // (compressed length, CRC-32) to entry numbers
  int64_t FBytes = 0;
};
