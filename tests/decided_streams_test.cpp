// decided_streams_test.cpp - the streams earlier windows decided: found by their bytes alone (never
// by their length and CRC-32 alone, nor in another codec class), a verdict once given kept and the
// pairs tried gathered, and held within their capacity, the oldest dropped first.
#include "encoder/decided_streams.h"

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

TEST(DecidedStreams, AStreamIsFoundByItsBytesInItsClass) {
  TDecidedStreams decided;
  const TStream a(std::string(5000, 'a') + "end"), b(std::string(5003, 'b')), c(std::string(4000, 'c'));
  decided.Remember(a.Data(), a.Size(), a.Crc, 1, {4, 0});
  decided.Remember(b.Data(), b.Size(), b.Crc, 1, {8, 0});
  decided.Remember(c.Data(), c.Size(), c.Crc, 1, {0, 0b110});
  EXPECT_EQ(decided.Find(a.Data(), a.Size(), a.Crc, 1).Verdict, 4);
  EXPECT_EQ(decided.Find(b.Data(), b.Size(), b.Crc, 1).Verdict, 8);
  EXPECT_EQ(decided.Find(c.Data(), c.Size(), c.Crc, 1).Tried, 0b110u);
  // The same length, told a's CRC-32: other bytes are not a's.
  EXPECT_EQ(decided.Find(b.Data(), b.Size(), a.Crc, 1).Verdict, 0);
  EXPECT_EQ(decided.Find(a.Data(), a.Size(), a.Crc, 2).Verdict, 0);
  // Held once: the first verdict stands; a stream not kept gathers the pairs its copies tried, and
  // takes the verdict of a copy that a pair learnt since gave back.
  decided.Remember(a.Data(), a.Size(), a.Crc, 1, {6, 0});
  EXPECT_EQ(decided.Find(a.Data(), a.Size(), a.Crc, 1).Verdict, 4);
  decided.Remember(c.Data(), c.Size(), c.Crc, 1, {0, 0b1001});
  EXPECT_EQ(decided.Find(c.Data(), c.Size(), c.Crc, 1).Tried, 0b1111u);
  decided.Remember(c.Data(), c.Size(), c.Crc, 1, {9, 0});
  EXPECT_EQ(decided.Find(c.Data(), c.Size(), c.Crc, 1).Verdict, 9);
  EXPECT_EQ(decided.Bytes(), a.Size() + b.Size() + c.Size());
}

TEST(DecidedStreams, TheOldestGoFirstOnceTheCapacityIsFull) {
  constexpr int64_t CAPACITY = int64_t{1} << 20;
  TDecidedStreams decided(CAPACITY);
  constexpr int64_t PIECE = CAPACITY / 4;
  std::vector<TStream> streams;
  for (char c = 'a'; c <= 'f'; c++) streams.emplace_back(std::string(static_cast<size_t>(PIECE), c));
  for (const TStream& s : streams) decided.Remember(s.Data(), s.Size(), s.Crc, 0, {9, 0});
  EXPECT_EQ(decided.Bytes(), CAPACITY);
  for (size_t i = 0; i < streams.size(); i++)
    EXPECT_EQ(decided.Find(streams[i].Data(), streams[i].Size(), streams[i].Crc, 0).Verdict, i < 2 ? 0 : 9)
        << i;
  const TStream huge(std::string(static_cast<size_t>(CAPACITY) + 1, 'h'));
  decided.Remember(huge.Data(), huge.Size(), huge.Crc, 0, {9, 0});
  EXPECT_EQ(decided.Find(huge.Data(), huge.Size(), huge.Crc, 0).Verdict, 0);
  EXPECT_EQ(decided.Find(streams[5].Data(), streams[5].Size(), streams[5].Crc, 0).Verdict, 9);
  // A budget gives a sixty-fourth of itself, up to 64 MiB; none under 256 MiB.
  EXPECT_EQ(TDecidedStreams::CapacityOf(int64_t{4} << 30), int64_t{64} << 20);
  EXPECT_EQ(TDecidedStreams::CapacityOf(int64_t{640} << 20), int64_t{10} << 20);
  EXPECT_EQ(TDecidedStreams::CapacityOf(int64_t{255} << 20), 0);
  EXPECT_EQ(TDecidedStreams(0).Capacity(), 0);
}

}  // namespace
