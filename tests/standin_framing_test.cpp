// standin_framing_test.cpp - the stand-in's streams as a scanner sees them: found whole, with the
// right bound and class, and every block form (two parts, checked, type 2, uncompressed, fill).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "standin/standin_codec.h"
#include "support/test_data.h"

namespace {

using lzlift_test::DataKind;
using lzlift_test::make_data;

constexpr size_t BLK = 262144;

uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
bool in_type_set(uint8_t t) {
  return t == 2 || t == 6 || t == 10 || t == 12 || t == 134 || t == 138 || t == 140;
}

// What a scanner that follows the block rules to the letter reports, and which block forms it saw.
struct ScanResult {
  int64_t csize = 0, dsize = 0;
  int pclass = -1;
  int blocks = 0, two_part = 0, checked = 0, narrow = 0, full_raw = 0, partial_raw = 0, fill = 0;
};

ScanResult scan(const uint8_t* b, size_t isize) {
  ScanResult r;
  auto at = [&](size_t i) -> int { return i < isize ? b[i] : -1; };
  auto fail = [&] {
    r.csize = r.dsize = 0;
    return r;
  };
  bool first = true;
  size_t pos = 0;
  for (;;) {
    const uint8_t* h = b + pos;
    auto hb = [&](size_t i) { return at(pos + i); };
    if (first && isize < 8) return fail();
    const int k = hb(0);
    const bool compressed = first ? k == 0x8C : k == 0x0C;
    const bool raw = first ? k == 0xCC : k == 0x4C;
    if (!compressed && !raw) return first ? fail() : r;
    const int t = hb(1);
    if (compressed) {
      if (t == 2) {
        if (hb(2) < 0 || hb(4) < 0 || (hb(2) >> 4) != 0 || !((hb(4) >> 4) == 15 || (hb(4) & 15) == 15))
          return first ? fail() : r;
      } else if (t == 6 || t == 10 || t == 12 || t == 134 || t == 138 || t == 140) {
        const bool c = (t & 0x80) != 0;
        if (hb(c ? 8 : 5) < 0) return first ? fail() : r;
        if (first) {
          const size_t i = be24(h + 2) + (c ? 9 : 6);
          const size_t j = (be24(h + (c ? 8 : 5)) & 0x7FFFF) + (c ? 11 : 8);
          if (i > j) {
            if (hb(j + 2) < 0 || j + (be24(h + j) & 0x7FFFF) + 3 != i) return fail();
          } else if (i != j) {
            return fail();
          }
        } else {
          const int nib = hb(c ? 8 : 5) >> 4;
          if (nib == 7 || nib == 12) return r;
        }
      } else {
        return first ? fail() : r;
      }
      size_t i = t == 2 ? be16(h + 2) + 5 : be24(h + 2) + ((t & 0x80) ? 9 : 6);
      if (first && i < 64) return fail();
      if (r.csize + i > isize) return fail();
      const bool is_fill = i == 0x80005;
      if (is_fill) i = 6;
      // Block forms, for the tests: parts of a wide block after its header.
      ++r.blocks;
      r.fill += is_fill;
      r.narrow += t == 2;
      r.checked += (t & 0x80) != 0;
      if (t != 2 && !is_fill) {
        const size_t hdr = (t & 0x80) ? 8 : 5;
        if (hdr + 3 <= i) r.two_part += (hdr + 3 + (be24(h + hdr) & 0x7FFFF)) < i;
      }
      if (first) r.pclass = t == 2 ? 0 : (t & 0x7F) == 6 ? 1 : (t & 0x7F) == 10 ? 2 : 3;
      r.csize += i;
      r.dsize += BLK;
      pos += i;
      first = false;
      continue;
    }
    if (t != 6) return first ? fail() : r;
    if (first) r.pclass = 1;
    if (r.csize + BLK + 2 > isize) return fail();
    if ((hb(BLK + 2) == 0x4C && hb(BLK + 3) == 6) ||
        (first && (hb(BLK + 2) == 0x0C || hb(BLK + 2) == 0x4C))) {
      r.csize += BLK + 2;
      r.dsize += BLK;
      ++r.blocks;
      ++r.full_raw;
      return r;
    }
    if (first) return fail();
    if (hb(BLK) == 0x0C && in_type_set(uint8_t(hb(BLK + 1)))) return r;
    size_t x = 2;
    for (; x < BLK; ++x) {
      const int a = hb(x), c = hb(x + 1);
      if (((a == 0x0C || a == 0x8C) && c >= 0 && in_type_set(uint8_t(c))) ||
          ((a == 0x4C || a == 0xCC) && c == 6))
        break;
    }
    if (x == BLK) return r;
    r.csize += x;
    r.dsize += x - 2;
    ++r.blocks;
    ++r.partial_raw;
    if (hb(x) == 0x8C || hb(x) == 0xCC) return r;
    pos += x;
  }
}

std::vector<uint8_t> compress_with(const std::vector<uint8_t>& src, int codec, int level,
                                   const standin::CompressOptions& o = standin::FIXED_OPTIONS) {
  std::vector<uint8_t> out(2 * src.size());
  const int32_t n = standin::compress(codec, src.data(), int32_t(src.size()), out.data(), level, &o);
  out.resize(n > 0 ? size_t(n) : 0);
  return out;
}

size_t first_block_length(const std::vector<uint8_t>& s) {
  if (s[0] == 0xCC) return BLK + 2;
  return s[1] == 2 ? be16(&s[2]) + 5 : be24(&s[2]) + ((s[1] & 0x80) ? 9 : 6);
}

// The stream, then `tail` bytes that cannot continue it (0x00 is no block kind).
ScanResult scan_in_data(const std::vector<uint8_t>& stream, size_t tail) {
  std::vector<uint8_t> data(stream);
  data.resize(stream.size() + tail, 0);
  return scan(data.data(), data.size());
}

TEST(StandinFraming, ProgramSettingIsFoundWholeWithBlockBound) {
  for (DataKind kind : lzlift_test::ALL_DATA_KINDS) {
    for (size_t n : {size_t(2000), BLK - 1, BLK, BLK + 1, 5 * BLK / 2, 4 * BLK}) {
      SCOPED_TRACE(lzlift_test::data_kind_name(kind) + " n=" + std::to_string(n));
      const std::vector<uint8_t> src = make_data(kind, n, n);
      const std::vector<uint8_t> s = compress_with(src, standin::CODEC_TYPE6, 8);
      ASSERT_FALSE(s.empty());
      if (first_block_length(s) < 64) continue;  // a first block under 64 bytes is never a stream
      // Enough data after the stream for any block length field to be checked against it.
      const ScanResult r = scan_in_data(s, 600000);
      const int64_t blocks = int64_t((n + BLK - 1) / BLK);
      if (r.full_raw > 0) continue;  // an uncompressed full block ends what a scanner finds
      EXPECT_EQ(r.csize, int64_t(s.size()));
      EXPECT_EQ(r.dsize, blocks * int64_t(BLK));
      EXPECT_EQ(r.pclass, 1);
    }
  }
}

TEST(StandinFraming, EveryLevelIsFoundWholeAtTheEndOfTheData) {
  const std::vector<uint8_t> src = make_data(DataKind::text, 3 * BLK + 777, 5);
  for (int level = standin::MIN_LEVEL; level <= standin::MAX_LEVEL; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    const std::vector<uint8_t> s = compress_with(src, standin::CODEC_TYPE6, level);
    const ScanResult r = scan_in_data(s, 0);
    if (level == 0) {
      EXPECT_EQ(r.full_raw, 1);  // stored full blocks go out uncompressed
      continue;
    }
    EXPECT_EQ(r.csize, int64_t(s.size()));
    EXPECT_EQ(r.blocks, 4);
    EXPECT_EQ(r.two_part, 3);  // every block of more than 131,072 bytes has two parts; the last has 777
  }
}

TEST(StandinFraming, CodecIdChoosesTypeAndClass) {
  struct Case {
    int codec;
    int pclass;
    bool checks;
  };
  const Case cases[] = {{standin::CODEC_TYPE6, 1, false},    {standin::CODEC_TYPE10, 2, false},
                        {standin::CODEC_TYPE10_B, 2, false}, {standin::CODEC_TYPE12, 3, false},
                        {standin::CODEC_TYPE2, 0, false},    {standin::CODEC_TYPE6, 1, true},
                        {standin::CODEC_TYPE10, 2, true},    {standin::CODEC_TYPE10_B, 2, true},
                        {standin::CODEC_TYPE12, 3, true}};
  const std::vector<uint8_t> src = make_data(DataKind::text, 2 * BLK + 100, 9);
  for (const Case& c : cases) {
    SCOPED_TRACE("codec " + std::to_string(c.codec) + (c.checks ? " checked" : ""));
    standin::CompressOptions o = standin::FIXED_OPTIONS;
    o.SendQuantumCRCs = c.checks ? 1 : 0;
    const std::vector<uint8_t> s = compress_with(src, c.codec, 8, o);
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s[1], standin::type_byte_of_codec(c.codec, c.checks));
    const ScanResult r = scan_in_data(s, 600000);
    EXPECT_EQ(r.csize, int64_t(s.size()));
    EXPECT_EQ(r.pclass, c.pclass);
    if (c.codec == standin::CODEC_TYPE2) {
      EXPECT_EQ(r.narrow, r.blocks);
      EXPECT_GT(r.blocks, 3);  // 16-bit lengths: blocks decode to less than 262,144 bytes
    } else {
      EXPECT_EQ(r.checked, c.checks ? r.blocks : 0);
    }
  }
}

TEST(StandinFraming, IncompressibleFullBlocksGoOutUncompressedButNeverLast) {
  const std::vector<uint8_t> src = make_data(DataKind::random, 2 * BLK, 3);
  const std::vector<uint8_t> s = compress_with(src, standin::CODEC_TYPE6, 8);
  ASSERT_EQ(s[0], 0xCC);
  ASSERT_EQ(s[BLK + 2], 0x0C);  // the last block stores its bytes inside a compressed block
  const ScanResult r = scan_in_data(s, 1000);
  EXPECT_EQ(r.csize, int64_t(BLK + 2));  // a scanner ends the stream after the uncompressed block
  EXPECT_EQ(r.full_raw, 1);
}

TEST(StandinFraming, RepeatedByteBlocksBecomeFillBlocksWhereTheLengthFieldFits) {
  // Text, eight blocks of one byte, three blocks that compress little, four blocks of one byte and
  // a short text block. A fill block's length field reads as 524,293 bytes, so only blocks with
  // that much stream from their start on may be fill blocks: the first eight, not the last four.
  std::vector<uint8_t> src = make_data(DataKind::text, BLK, 1);
  src.resize(9 * BLK, 0x41);
  for (int k = 0; k < 3; ++k) {
    std::vector<uint8_t> noisy = make_data(DataKind::random, 200000, 2 + k);
    noisy.resize(BLK, 0);
    src.insert(src.end(), noisy.begin(), noisy.end());
  }
  src.resize(src.size() + 4 * BLK, 0x41);
  const std::vector<uint8_t> text = make_data(DataKind::text, 5000, 9);
  src.insert(src.end(), text.begin(), text.end());
  const std::vector<uint8_t> s = compress_with(src, standin::CODEC_TYPE6, 8);
  const ScanResult r = scan_in_data(s, 0);
  EXPECT_EQ(r.csize, int64_t(s.size()));
  EXPECT_EQ(r.blocks, 17);
  EXPECT_EQ(r.fill, 8);
  std::vector<uint8_t> back(src.size());
  EXPECT_EQ(standin::decompress(s.data(), int32_t(s.size()), back.data(), int32_t(back.size())),
            int32_t(src.size()));
  EXPECT_EQ(back, src);

  // A fill byte with high nibble 7 or 12 would fail the continuation test, so none is used.
  for (uint8_t v : {uint8_t(0x75), uint8_t(0xC3)}) {
    std::vector<uint8_t> runs(src);
    std::fill(runs.begin() + BLK, runs.begin() + 9 * BLK, v);
    const std::vector<uint8_t> t = compress_with(runs, standin::CODEC_TYPE6, 8);
    const ScanResult q = scan_in_data(t, 0);
    EXPECT_EQ(q.fill, 0);
    EXPECT_EQ(q.csize, int64_t(t.size()));
  }
}

TEST(StandinFraming, PartialUncompressedBlocksForTests) {
  const std::vector<uint8_t> src = make_data(DataKind::text, 5 * BLK, 8);
  const std::vector<uint8_t> s = compress_with(src, standin::CODEC_PARTIAL_RAW, 8);
  ASSERT_FALSE(s.empty());
  const ScanResult r = scan_in_data(s, 600000);
  EXPECT_EQ(r.csize, int64_t(s.size()));
  EXPECT_GT(r.partial_raw, 0);
  EXPECT_GE(r.dsize, int64_t(src.size()));
  std::vector<uint8_t> back(src.size());
  EXPECT_EQ(standin::decompress(s.data(), int32_t(s.size()), back.data(), int32_t(back.size())),
            int32_t(src.size()));
  EXPECT_EQ(back, src);
}

TEST(StandinFraming, ContinuationPartHeadersAvoidNibbles7And12) {
  for (DataKind kind : lzlift_test::ALL_DATA_KINDS) {
    const std::vector<uint8_t> src = make_data(kind, 6 * BLK + 5, 77);
    const std::vector<uint8_t> s = compress_with(src, standin::CODEC_TYPE6, 6);
    if (first_block_length(s) < 64) continue;
    const ScanResult r = scan_in_data(s, 600000);
    if (r.full_raw == 0) {
      EXPECT_EQ(r.csize, int64_t(s.size())) << lzlift_test::data_kind_name(kind);
    }
  }
}

}  // namespace
