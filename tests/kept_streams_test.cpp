// kept_streams_test.cpp - the streams earlier windows kept: found by their bytes alone (never by
// their length and CRC-32 alone, nor in another codec class), and held within their capacity, the
// oldest dropped first.
#include "encoder/kept_streams.h"

#include <gtest/gtest.h>

#include <string>

#include "buffers/crc32.h"

namespace {

struct TStream {
  std::string Bytes;
  uint32_t Crc;
  explicit TStream(std::string ABytes)
      : Bytes(std::move(ABytes)),
        Crc(CRC32(0, reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size())) {}
  const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(Bytes.data()); }
  int32_t Size() const { return static_cast<int32_t>(Bytes.size()); }
};

TEST(KeptStreams, AStreamIsFoundByItsBytesInItsClass) {
  TKeptStreams kept;
  const TStream a(std::string(5000, 'a') + "end"), b(std::string(5003, 'b'));
  kept.Remember(a.Data(), a.Size(), a.Crc, 1, 4);
  kept.Remember(b.Data(), b.Size(), b.Crc, 1, 8);
  EXPECT_EQ(kept.Find(a.Data(), a.Size(), a.Crc, 1), 4);
  EXPECT_EQ(kept.Find(b.Data(), b.Size(), b.Crc, 1), 8);
  // The same length, told a's CRC-32: other bytes are not a's.
  EXPECT_EQ(kept.Find(b.Data(), b.Size(), a.Crc, 1), 0);
  EXPECT_EQ(kept.Find(a.Data(), a.Size(), a.Crc, 2), 0);
  // Held once: the first decision stands.
  kept.Remember(a.Data(), a.Size(), a.Crc, 1, 6);
  EXPECT_EQ(kept.Find(a.Data(), a.Size(), a.Crc, 1), 4);
  EXPECT_EQ(kept.Bytes(), a.Size() + b.Size());
}

TEST(KeptStreams, TheOldestGoFirstOnceTheCapacityIsFull) {
  constexpr int64_t CAPACITY = int64_t{1} << 20;
  TKeptStreams kept(CAPACITY);
  constexpr int64_t PIECE = CAPACITY / 4;
  std::vector<TStream> streams;
  for (char c = 'a'; c <= 'f'; c++) streams.emplace_back(std::string(static_cast<size_t>(PIECE), c));
  for (const TStream& s : streams) kept.Remember(s.Data(), s.Size(), s.Crc, 0, 9);
  EXPECT_EQ(kept.Bytes(), CAPACITY);
  for (size_t i = 0; i < streams.size(); i++)
    EXPECT_EQ(kept.Find(streams[i].Data(), streams[i].Size(), streams[i].Crc, 0), i < 2 ? 0 : 9) << i;
  const TStream huge(std::string(static_cast<size_t>(CAPACITY) + 1, 'h'));
  kept.Remember(huge.Data(), huge.Size(), huge.Crc, 0, 9);
  EXPECT_EQ(kept.Find(huge.Data(), huge.Size(), huge.Crc, 0), 0);
  EXPECT_EQ(kept.Find(streams[5].Data(), streams[5].Size(), streams[5].Crc, 0), 9);
  // A budget gives a sixty-fourth of itself, up to 64 MiB; none under 256 MiB.
  EXPECT_EQ(TKeptStreams::CapacityOf(int64_t{4} << 30), int64_t{64} << 20);
  EXPECT_EQ(TKeptStreams::CapacityOf(int64_t{640} << 20), int64_t{10} << 20);
  EXPECT_EQ(TKeptStreams::CapacityOf(int64_t{255} << 20), 0);
  EXPECT_EQ(TKeptStreams(0).Capacity(), 0);
}

}  // namespace
