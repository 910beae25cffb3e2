// buffers_test.cpp - the stream types, the bounded memory stream and CRC-32.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "buffers/crc32.h"
#include "buffers/memory_stream_ex.h"
#include "buffers/stream.h"

namespace {

// The stream works on the caller's vector and is told its capacity, but starts with size 0. Reads
// stop at the size, not at the capacity, so the first one yields nothing.
TEST(MemoryStreamEx, NewStreamOverFullMemoryReadsNothing) {
  std::vector<uint8_t> memory(100, 0xAB);
  TMemoryStreamEx s(memory.data(), 100);
  uint8_t b[10];
  EXPECT_EQ(s.Read(b, 10), 0);
  EXPECT_EQ(s.GetSize(), 0);
  // Raising the size exposes what the memory already holds without clearing it, so the bytes read
  // are still 0xAB.
  s.SetSize(20);
  EXPECT_EQ(s.Read(b, 10), 10);
  EXPECT_EQ(b[0], 0xAB);
}

TEST(MemoryStreamEx, ReadsAndWritesClipAtSizeAndCapacity) {
  std::vector<uint8_t> memory(1000, 0);
  TMemoryStreamEx s(memory.data(), 1000);
  s.SetSize(100);
  s.SetPosition(90);
  std::vector<uint8_t> buf(100, 7);
  // 100 - 90 leaves 10 bytes before the size, so a request for 50 is cut to 10 and reports that
  // count.
  EXPECT_EQ(s.Read(buf.data(), 50), 10);
  EXPECT_EQ(s.GetPosition(), 100);
  EXPECT_EQ(s.Read(buf.data(), 50), 0);

  // 990 lies past the size of 100 but inside the capacity of 1000. Writes are bounded by the
  // capacity and carry the size along with them.
  s.SetPosition(990);
  EXPECT_EQ(s.Write(buf.data(), 100), 10);
  EXPECT_EQ(s.GetSize(), 1000);
  EXPECT_EQ(s.Write(buf.data(), 100), 0);
  s.SetPosition(990);
  try {
    s.WriteBuffer(buf.data(), 100);
    FAIL() << "WriteBuffer past the capacity must fail";
  } catch (const EStreamError& e) {
    EXPECT_STREQ(e.what(), "Stream write error");
  }
  EXPECT_EQ(s.GetPosition(), 1000);  // the 10 bytes that fit were written
  s.SetPosition(995);
  EXPECT_THROW(s.ReadBuffer(buf.data(), 10), EStreamError);
  // A negative count transfers nothing and returns 0; unlike ReadBuffer, plain Read and Write
  // report through their result.
  EXPECT_EQ(s.Read(buf.data(), -1), 0);
  EXPECT_EQ(s.Write(buf.data(), -1), 0);
}

TEST(MemoryStreamEx, WriteBeyondSizeKeepsTheBytesInBetween) {
  std::vector<uint8_t> memory(100);
  // Each byte holds its own index, so a gap that was zeroed or shifted by the later write would
  // show.
  for (size_t i = 0; i < memory.size(); i++) memory[i] = static_cast<uint8_t>(i);
  TMemoryStreamEx s(memory.data(), 100);
  s.SetSize(20);
  s.SetPosition(50);
  const uint8_t five[5] = {200, 201, 202, 203, 204};
  EXPECT_EQ(s.Write(five, 5), 5);
  // The size becomes the end of the write, 50 + 5, not the old size plus 5.
  EXPECT_EQ(s.GetSize(), 55);
  for (size_t i = 20; i < 50; i++) EXPECT_EQ(memory[i], i);
  EXPECT_EQ(memory[50], 200);
}

TEST(MemoryStreamEx, SizeAndSeekRules) {
  std::vector<uint8_t> memory(100);
  TMemoryStreamEx s(memory.data(), 100);
  s.SetSize(50);
  s.SetPosition(30);
  s.SetSize(101);  // above the capacity: ignored
  EXPECT_EQ(s.GetSize(), 50);
  EXPECT_EQ(s.GetPosition(), 30);  // reading the size does not move the position
  s.SetSize(40);
  EXPECT_EQ(s.GetPosition(), 30);
  // Shrinking moves the position only when it would lie past the new end: 30 survives a size of 40
  // but not a size of 0.
  s.SetSize(0);
  EXPECT_EQ(s.GetPosition(), 0);
  s.SetSize(10);
  EXPECT_EQ(s.Seek(-4, soEnd), 6);
  EXPECT_EQ(s.Seek(3, soCurrent), 9);
  // This origin value moves nothing: the offset of 100 is ignored and the current position, 9,
  // comes back.
  EXPECT_EQ(s.Seek(100, static_cast<TSeekOrigin>(3)), 9);
  s.SetPosition(-1);
  uint8_t b[4] = {};
  EXPECT_EQ(s.Read(b, 4), 0);
  EXPECT_EQ(s.Write(b, 4), 0);
  // Still within the capacity of 100, but past the size of 10, so there is nothing to read.
  s.SetPosition(50);
  EXPECT_EQ(s.Read(b, 4), 0);
}

TEST(MemoryStream, GrowsKeepsContentsAndReadsBack) {
  TMemoryStream s;
  std::vector<uint8_t> data(300000);
  // The pattern repeats every 256 bytes, and 1000 is no multiple of that, so swapped neighbouring
  // chunks would be noticed.
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7);
  for (size_t done = 0; done < data.size(); done += 1000) s.WriteBuffer(data.data() + done, 1000);
  EXPECT_EQ(s.GetSize(), 300000);
  EXPECT_EQ(std::memcmp(s.Memory(), data.data(), data.size()), 0);
  s.SetPosition(0);
  std::vector<uint8_t> back(data.size());
  s.ReadBuffer(back.data(), static_cast<int32_t>(back.size()));
  EXPECT_EQ(back, data);
  s.SetSize(10);
  EXPECT_EQ(s.GetPosition(), 10);
  EXPECT_EQ(s.GetSize(), 10);
}

TEST(Stream, CopyFromMovesExactlyTheCountAndFailsOnShortSource) {
  TMemoryStream source;
  std::vector<uint8_t> data(400000, 3);
  source.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
  // Writing left the position at the end; without the rewind the copy would find no input.
  source.SetPosition(0);
  TMemoryStream target;
  target.CopyFrom(source, 300001);
  EXPECT_EQ(target.GetSize(), 300001);
  EXPECT_EQ(source.GetPosition(), 300001);
  try {
    // 400000 - 300001 leaves 99999 bytes, one fewer than asked for.
    target.CopyFrom(source, 100000);
    FAIL() << "copying more than the source holds must fail";
  } catch (const EInputEnded& e) {
    EXPECT_STREQ(e.what(), "Stream read error: the input ends too early");
  }
}

TEST(Crc32, MatchesZlibOnEveryLengthAndAlignment) {
  std::mt19937 rng(12345);
  std::vector<uint8_t> data(5000);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  // Both ways, each length around the folding's 64 and 16-byte steps, and a running value carried on.
  for (size_t offset = 0; offset < 17; offset++) {
    for (size_t length : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{15}, size_t{16},
                          size_t{63}, size_t{64}, size_t{65}, size_t{79}, size_t{80}, size_t{127},
                          size_t{128}, size_t{129}, size_t{191}, size_t{4000}, size_t{4977}}) {
      uint32_t expected = static_cast<uint32_t>(crc32(0, data.data() + offset, static_cast<uInt>(length)));
      EXPECT_EQ(CRC32(0, data.data() + offset, length), expected) << offset << "+" << length;
      EXPECT_EQ(CRC32Slicing(0, data.data() + offset, length), expected) << offset << "+" << length;
      if (CRC32HasFolding()) {
        EXPECT_EQ(CRC32Folding(0, data.data() + offset, length), expected) << offset << "+" << length;
      }
      const size_t half = length / 3;
      EXPECT_EQ(CRC32(CRC32(0, data.data() + offset, half), data.data() + offset + half, length - half),
                expected);
    }
  }
  EXPECT_EQ(CRC32(0, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(CRC32(0, nullptr, 10), 0u);
}

// The CRC of two runs joined, from the CRCs of each: against the CRC of the whole, for lengths of B
// from nothing to beyond 4 GiB (zlib's combine for those, which cannot be hashed here).
TEST(Crc32, CombineGivesTheCrcOfTheJoinedRuns) {
  std::mt19937 rng(777);
  std::vector<uint8_t> data(70000);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  // The cuts at 0 and 70000 leave the first or the second run empty.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{3000}, size_t{65536}, size_t{69999}, size_t{70000}}) {
    const uint32_t a = CRC32(0, data.data(), cut);
    const uint32_t b = CRC32(0, data.data() + cut, data.size() - cut);
    EXPECT_EQ(CRC32Combine(a, b, static_cast<int64_t>(data.size() - cut)), CRC32(0, data.data(), data.size()))
        << cut;
  }
  // The last length does not fit in 32 bits, so cutting it down to 12345 would give a different
  // CRC.
  for (const int64_t length : {int64_t{1} << 20, int64_t{33554432}, (int64_t{1} << 32) + 12345}) {
    EXPECT_EQ(CRC32Combine(0x12345678u, 0x9ABCDEF0u, length),
              static_cast<uint32_t>(crc32_combine64(0x12345678u, 0x9ABCDEF0u, length)))
        << length;
  }
}

}  // namespace
