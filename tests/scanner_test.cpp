// scanner_test.cpp - the stream scanner: block layouts and their outcomes, reads that stay inside the
// data, the candidate search, and the streams the vendor's library writes.
#include "codec/scanner.h"

#include <gtest/gtest.h>

#include "standin/standin_codec.h"
#include "support/test_data.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct ScanResult {
  int32_t CSize;
  int32_t DSize;
  int32_t PCodec;
};

// Scans a copy of the data in an allocation of exactly its size, so that a read past the end is caught
// by the address sanitizer.
ScanResult scan_exact(const Bytes& data) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[data.size()]);
  std::copy(data.begin(), data.end(), copy.get());
  ScanResult r{-1, -1, -1};
  GetOodleSI(copy.get(), static_cast<int32_t>(data.size()), r.CSize, r.DSize, r.PCodec, true);
  return r;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void append(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }

Bytes zeros(size_t count) { return Bytes(count, 0); }

// The data without its last `count` bytes.
Bytes cut(Bytes b, size_t count) {
  b.erase(b.end() - static_cast<ptrdiff_t>(count), b.end());
  return b;
}

uint32_t be24(const Bytes& in, size_t at) {
  return static_cast<uint32_t>(in[at]) << 16 | static_cast<uint32_t>(in[at + 1]) << 8 | in[at + 2];
}

void put_be24(Bytes& out, size_t at, uint32_t value) {
  out[at] = static_cast<uint8_t>(value >> 16);
  out[at + 1] = static_cast<uint8_t>(value >> 8);
  out[at + 2] = static_cast<uint8_t>(value);
}

// A well-formed compressed block of `length` bytes holding one part of zeros: kind 0x8C starts a
// stream, 0x0C continues one. Type 2 blocks must stay below 4,101 bytes to pass their header test.
Bytes compressed_block(uint8_t kind, uint8_t type, uint32_t length) {
  Bytes b = zeros(length);
  b[0] = kind;
  b[1] = type;
  if (type == 2) {
    b[2] = static_cast<uint8_t>((length - 5) >> 8);
    b[3] = static_cast<uint8_t>(length - 5);
    b[4] = 0xF0;
  } else if (type == 6 || type == 10 || type == 12) {
    put_be24(b, 2, length - 6);
    put_be24(b, 5, length - 8);
  } else {
    put_be24(b, 2, length - 9);
    put_be24(b, 8, length - 11);
  }
  return b;
}

// An uncompressed block: kind 0xCC starts a stream, 0x4C continues one; `raw` bytes of zeros follow.
Bytes raw_block(uint8_t kind, size_t raw) { return Bytes{kind, 6} + zeros(raw); }

const Bytes FILL_BLOCK = {0x0C, 0x06, 0x07, 0xFF, 0xFF, 0x00};
constexpr int32_t FILL_REACH = 0x80005;  // the length a fill block's field gives, checked against the data
constexpr int32_t FULL_RAW = 262146;

Bytes with_byte(Bytes b, size_t at, uint8_t value) {
  b[at] = value;
  return b;
}

Bytes repeat(const Bytes& piece, int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) append(out, piece);
  return out;
}

struct PatternCase {
  std::string name;
  Bytes data;
  ScanResult expected;  // PCodec is compared only when a stream is expected
};

std::vector<PatternCase> pattern_cases() {
  const Bytes first64 = Bytes{0x8C, 0x06, 0x00, 0x00, 0x3A, 0x80, 0x00, 0x38} + zeros(56);
  const Bytes first63 = Bytes{0x8C, 0x06, 0x00, 0x00, 0x39, 0x80, 0x00, 0x37} + zeros(55);
  // A type 6 block of 86 bytes whose first part ends at 40; bytes 40..42 decide whether a second part
  // closes the block exactly.
  const Bytes short_part = Bytes{0x8C, 0x06, 0x00, 0x00, 0x50, 0x80, 0x00, 0x20} + zeros(78);
  Bytes two_parts = short_part;
  put_be24(two_parts, 40, 43);
  const Bytes b1000 = compressed_block(0x8C, 6, 1000);
  const Bytes c500 = compressed_block(0x0C, 6, 500);
  const Bytes raw_first = raw_block(0xCC, 262144);
  // A continuation uncompressed block of 262,146 bytes (enough data for a full one) with the header
  // pattern `header` at offset 1000.
  auto raw_next_with_header_at_1000 = [](Bytes header) {
    Bytes b = raw_block(0x4C, 262144);
    std::copy(header.begin(), header.end(), b.begin() + 1000);
    return b;
  };
  const Bytes after_partial = compressed_block(0x0C, 6, 100);
  // A first block whose second part (header at 40, all 24 bits set) has the largest masked length.
  Bytes largest_second_part = zeros(40 + 3 + 0x7FFFF);
  largest_second_part[0] = 0x8C;
  largest_second_part[1] = 0x06;
  put_be24(largest_second_part, 2, static_cast<uint32_t>(largest_second_part.size() - 6));
  put_be24(largest_second_part, 5, 0x800020);
  put_be24(largest_second_part, 40, 0xFFFFFF);
  // A continuation uncompressed block whose only header pattern lies at the last offset searched.
  Bytes header_at_last_offset = raw_block(0x4C, 262144);
  header_at_last_offset[262143] = 0x8C;
  header_at_last_offset[262144] = 0x06;

  std::vector<PatternCase> cases = {
      {"seven bytes", Bytes{0x8C, 0x06, 0x00, 0x00, 0x3A, 0x80, 0x00}, {0, 0, 0}},
      {"minimal first block", first64 + Bytes{0x00}, {64, 262144, 1}},
      {"minimal first block ends the data", first64, {64, 262144, 1}},
      {"first block below the minimum size", first63 + Bytes{0x00}, {0, 0, 0}},
      {"first part ends early, no second part", short_part + Bytes{0x00}, {0, 0, 0}},
      {"first part runs one byte past the block's end", with_byte(first64, 7, 0x39) + Bytes{0x00}, {0, 0, 0}},
      {"two parts end at the block's end", two_parts + Bytes{0x00}, {86, 262144, 1}},
      {"second part of the largest length", largest_second_part, {40 + 3 + 0x7FFFF, 262144, 1}},
      {"compressed continuation kind at start", compressed_block(0x0C, 6, 100), {0, 0, 0}},
      {"uncompressed continuation kind at start", raw_block(0x4C, 262144) + Bytes{0x4C, 0x06}, {0, 0, 0}},
      {"type byte outside the set", with_byte(first64, 1, 0x05) + Bytes{0x00}, {0, 0, 0}},
      {"uncompressed first block of type 10", with_byte(raw_first, 1, 10) + Bytes{0x0C, 10}, {0, 0, 0}},
      {"type 2 with a nibble of 15 in byte 4",
       compressed_block(0x8C, 2, 100) + Bytes{0x00},
       {100, 262144, 0}},
      {"type 2, low nibble of byte 4",
       with_byte(compressed_block(0x8C, 2, 100), 4, 0x0F) + Bytes{0x00},
       {100, 262144, 0}},
      {"type 2 without a nibble of 15", with_byte(compressed_block(0x8C, 2, 100), 4, 0xEE), {0, 0, 0}},
      {"type 2 with a high nibble in byte 2", compressed_block(0x8C, 2, 4200), {0, 0, 0}},
      {"class of type 10", compressed_block(0x8C, 10, 200) + Bytes{0x00}, {200, 262144, 2}},
      {"class of type 12", compressed_block(0x8C, 12, 200) + Bytes{0x00}, {200, 262144, 3}},
      {"class of type 134", compressed_block(0x8C, 134, 200) + Bytes{0x00}, {200, 262144, 1}},
      {"class of type 138", compressed_block(0x8C, 138, 200) + Bytes{0x00}, {200, 262144, 2}},
      {"class of type 140", compressed_block(0x8C, 140, 200) + Bytes{0x00}, {200, 262144, 3}},
      {"two compressed blocks", b1000 + c500 + Bytes{0x00}, {1500, 524288, 1}},
      {"two compressed blocks ending the data", b1000 + c500, {1500, 524288, 1}},
      {"second block runs one byte past the data", b1000 + cut(c500, 1), {0, 0, 0}},
      // The continuation header needs byte 5; with less than 6 bytes left the block is refused and the
      // stream ends before it rather than failing the bound test.
      {"continuation header cut by the data", b1000 + cut(c500, 495), {1000, 262144, 1}},
      {"continuation of another type keeps the class",
       b1000 + compressed_block(0x0C, 10, 500) + Bytes{0},
       {1500, 524288, 1}},
      {"continuation byte 5 of 0x75", b1000 + with_byte(c500, 5, 0x75), {1000, 262144, 1}},
      {"continuation byte 5 of 0xC0", b1000 + with_byte(c500, 5, 0xC0), {1000, 262144, 1}},
      {"continuation byte 5 of 0x00", b1000 + with_byte(c500, 5, 0x00), {1500, 524288, 1}},
      {"continuation byte 5 of 0x3F", b1000 + with_byte(c500, 5, 0x3F), {1500, 524288, 1}},
      {"continuation byte 5 of 0x80", b1000 + with_byte(c500, 5, 0x80), {1500, 524288, 1}},
      {"long continuation byte 8 of 0x70",
       b1000 + with_byte(compressed_block(0x0C, 134, 500), 8, 0x70),
       {1000, 262144, 1}},
      {"continuation of unknown type", b1000 + with_byte(c500, 1, 0x05), {1000, 262144, 1}},
      {"fill block with room for its field's length",
       first64 + FILL_BLOCK + zeros(FILL_REACH - 6),
       {70, 524288, 1}},
      {"fill block without that room", first64 + FILL_BLOCK + zeros(FILL_REACH - 7), {0, 0, 0}},
      {"long block with length field 0x07FFFF",
       first64 + compressed_block(0x0C, 134, 524296) + Bytes{0},
       {64 + 524296, 524288, 1}},
      {"long block of the fill block's length",
       first64 + compressed_block(0x0C, 134, FILL_REACH) + Bytes{0},
       {64 + FILL_REACH, 524288, 1}},
      {"full uncompressed first block before 0C", raw_first + Bytes{0x0C, 0x06}, {FULL_RAW, 262144, 1}},
      {"full uncompressed first block before 4C 06", raw_first + Bytes{0x4C, 0x06}, {FULL_RAW, 262144, 1}},
      {"full uncompressed first block before 4C alone", raw_first + Bytes{0x4C}, {FULL_RAW, 262144, 1}},
      {"uncompressed first block ending the data", raw_first, {0, 0, 0}},
      {"uncompressed first block before other bytes", raw_first + Bytes{0x00, 0x06}, {0, 0, 0}},
      {"uncompressed first block cut by the data", cut(raw_first, 1), {0, 0, 0}},
      {"full uncompressed continuation block",
       first64 + raw_block(0x4C, 262144) + Bytes{0x4C, 0x06} + c500,
       {64 + FULL_RAW, 524288, 1}},
      // In continuation mode 0C after the raw bytes does not make the block full, and no header lies in it.
      {"uncompressed continuation block before 0C",
       first64 + raw_block(0x4C, 262144) + Bytes{0x0C, 0x06},
       {64, 262144, 1}},
      {"partial uncompressed block before another stream",
       first64 + raw_next_with_header_at_1000(Bytes{0x8C, 0x06}),
       {64 + 1000, 262144 + 998, 1}},
      {"partial uncompressed block before a continuation block",
       first64 + raw_next_with_header_at_1000(after_partial),
       {64 + 1000 + 100, 262144 + 998 + 262144, 1}},
      {"partial uncompressed block ending before 4C 06",
       first64 + raw_next_with_header_at_1000(Bytes{0x4C, 0x06, 0x00}),
       {64 + 1000, 262144 + 998, 1}},
      {"partial uncompressed block ending at offset 262,143",
       first64 + header_at_last_offset,
       {64 + 262143, 262144 + 262141, 1}},
      {"uncompressed block without a header in it",
       first64 + raw_block(0x4C, 262144) + Bytes{0x00, 0x00},
       {64, 262144, 1}},
      {"0C with a type byte at the end of the raw bytes",
       first64 +
           with_byte(with_byte(raw_next_with_header_at_1000(Bytes{0x8C, 0x06}), 262144, 0x0C), 262145, 6),
       {64, 262144, 1}},
      // Fewer than 262,146 bytes left for an uncompressed block: the stream ends before it.
      {"uncompressed continuation block cut by the data",
       first64 + cut(raw_next_with_header_at_1000(Bytes{0x0C, 0x06}), 1),
       {64, 262144, 1}},
      {"bound of 8,191 blocks",
       first64 + repeat(FILL_BLOCK, 8190) + zeros(FILL_REACH),
       {64 + 8190 * 6, 8191 * 262144, 1}},
      // 8,192 blocks would pass the largest signed 32-bit value: no stream rather than a wrapped bound.
      {"bound of 8,192 blocks", first64 + repeat(FILL_BLOCK, 8191) + zeros(FILL_REACH), {0, 0, 0}},
  };
  return cases;
}

TEST(Scanner, BytePatternsGiveTheirStreams) {
  for (const PatternCase& c : pattern_cases()) {
    SCOPED_TRACE(c.name);
    ScanResult r = scan_exact(c.data);
    EXPECT_EQ(r.CSize, c.expected.CSize);
    EXPECT_EQ(r.DSize, c.expected.DSize);
    if (c.expected.CSize > 0) {
      EXPECT_EQ(r.PCodec, c.expected.PCodec);
    }
  }
}

// Every length of data that cuts a two-block stream: a first block cut by the data fails; a second
// header that cannot be read ends the stream before it; a second block cut later fails the whole scan.
TEST(Scanner, DataCutAtEveryLength) {
  const Bytes stream = compressed_block(0x8C, 6, 1000) + compressed_block(0x0C, 6, 500) + Bytes{0x00};
  for (size_t n = 0; n <= stream.size(); ++n) {
    SCOPED_TRACE(n);
    ScanResult r = scan_exact(Bytes(stream.begin(), stream.begin() + n));
    int32_t expected = n < 1000 ? 0 : n < 1006 ? 1000 : n < 1500 ? 0 : 1500;
    EXPECT_EQ(r.CSize, expected);
    EXPECT_EQ(r.DSize, expected == 0 ? 0 : expected == 1000 ? 262144 : 524288);
  }
}

// Continuation mode picks up a scan whose totals already hold the blocks before it.
TEST(Scanner, ContinuationModeAddsToTheTotals) {
  Bytes data = compressed_block(0x8C, 6, 1000) + compressed_block(0x0C, 6, 500) + Bytes{0x00};
  int32_t csize = 1000, dsize = 262144, pcodec = 7;
  GetOodleSI(data.data(), static_cast<int32_t>(data.size()), csize, dsize, pcodec, false);
  EXPECT_EQ(csize, 1500);
  EXPECT_EQ(dsize, 524288);
  EXPECT_EQ(pcodec, 7);
}

// Random bytes (or bytes drawn from header-like values) with well-formed streams of each kind
// scattered through them.
Bytes mixed_data(uint64_t seed, size_t size, bool header_dense) {
  static const uint8_t HEADERISH[] = {0x8C, 0xCC, 0x0C, 0x4C, 2,    6,    10,   12,
                                      134,  138,  140,  0x00, 0xFF, 0x3A, 0x80, 0x70};
  std::mt19937_64 rng(seed);
  Bytes out;
  out.reserve(size + 300000);
  while (out.size() < size) {
    switch (rng() % 64) {
      case 0:
        append(out, compressed_block(0x8C, 6, 64 + rng() % 3000));
        append(out, compressed_block(0x0C, 10, 100 + rng() % 900));
        break;
      case 1:
        append(out, compressed_block(0x8C, 140, 200));
        append(out, FILL_BLOCK);
        break;
      case 2:
        if (rng() % 32 == 0) {
          append(out, raw_block(0xCC, 262144));
          append(out, compressed_block(0x0C, 2, 300));
        }
        break;
      default:
        for (int i = 0; i < 256; ++i)
          out.push_back(header_dense ? HEADERISH[rng() % sizeof(HEADERISH)] : static_cast<uint8_t>(rng()));
    }
  }
  out.resize(size);
  return out;
}

// Searching only where FindFirstBlockCandidate points finds exactly the streams that calling the
// scanner at every position finds, and the search visits exactly the bytes 0x8C and 0xCC.
TEST(Scanner, CandidateSearchMatchesScanAtEveryPosition) {
  for (bool dense : {false, true}) {
    const uint64_t seed = dense ? 0x5EED0002 : 0x5EED0001;
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Bytes data = mixed_data(seed, 3 << 20, dense);
    const int32_t n = static_cast<int32_t>(data.size());
    std::unique_ptr<uint8_t[]> buf(new uint8_t[data.size()]);
    std::copy(data.begin(), data.end(), buf.get());

    std::vector<std::vector<int32_t>> every, skipping;
    std::vector<int32_t> candidates, first_bytes;
    for (int32_t p = 0; p < n; ++p) {
      int32_t c, d, k;
      GetOodleSI(buf.get() + p, n - p, c, d, k, true);
      if (c > 0) every.push_back({p, c, d, k});
      if ((buf[p] & 0xBF) == 0x8C) first_bytes.push_back(p);
    }
    for (const uint8_t* q = FindFirstBlockCandidate(buf.get(), buf.get() + n); q < buf.get() + n;
         q = FindFirstBlockCandidate(q + 1, buf.get() + n)) {
      int32_t p = static_cast<int32_t>(q - buf.get());
      candidates.push_back(p);
      int32_t c, d, k;
      GetOodleSI(q, n - p, c, d, k, true);
      if (c > 0) skipping.push_back({p, c, d, k});
    }
    EXPECT_GT(every.size(), 100u);
    EXPECT_EQ(skipping, every);
    EXPECT_EQ(candidates, first_bytes);
  }
}

// The search stops at its end at every length and alignment, and reads nothing beyond it.
TEST(Scanner, CandidateSearchStaysInItsRange) {
  std::mt19937 rng(0x5EED0003);
  for (size_t size = 0; size <= 80; ++size) {
    for (int trial = 0; trial < 20; ++trial) {
      std::unique_ptr<uint8_t[]> buf(new uint8_t[size]);
      for (size_t i = 0; i < size; ++i) buf[i] = static_cast<uint8_t>(rng() % 4 == 0 ? 0xCC : rng());
      if (size > 0 && trial % 3 == 0) buf[size - 1] = 0x8C;
      for (size_t begin = 0; begin <= size; ++begin) {
        size_t expected = begin;
        while (expected < size && (buf[expected] & 0xBF) != 0x8C) ++expected;
        ASSERT_EQ(FindFirstBlockCandidate(buf.get() + begin, buf.get() + size), buf.get() + expected)
            << "size " << size << " begin " << begin;
      }
    }
  }
}

// The codec class each stand-in codec id's streams must be found with (its first block's type byte:
// 6 and 134 give 1, 10 and 138 give 2, 12 and 140 give 3, 2 gives 0).
int32_t expected_class(int32_t codec) {
  const std::pair<int32_t, int32_t> classes[] = {
      {standin::CODEC_TYPE6, 1},  {standin::CODEC_TYPE10, 2}, {standin::CODEC_TYPE10_B, 2},
      {standin::CODEC_TYPE12, 3}, {standin::CODEC_TYPE2, 0},  {standin::CODEC_PARTIAL_RAW, 1}};
  for (const auto& [id, codec_class] : classes)
    if (id == codec) return codec_class;
  ADD_FAILURE() << "no expected class for codec " << codec;
  return -1;
}

// Why a stream is not found whole, from its first block, for the failure message.
std::string describe_first_block(const Bytes& stream) {
  if (stream[0] == 0xCC)
    return "its first block is uncompressed, and a full uncompressed block ends a stream";
  if (stream[0] != 0x8C) return "it does not start with a first-block kind";
  const uint8_t type = stream[1];
  const int64_t length = type == 2
                             ? ((stream[2] << 8) | stream[3]) + 5
                             : ((stream[2] << 16) | (stream[3] << 8) | stream[4]) + ((type & 0x80) ? 9 : 6);
  return "its first block is " + std::to_string(length) + " bytes long (a first block has at least " +
         std::to_string(MINSIZE) + ")";
}

// Every stream the stand-in makes, at each codec id, level and block-check option, is found whole,
// with its codec class and a bound that covers its decoded bytes: 262,144 per block, which is one
// per 262,144 decoded bytes for the 24-bit framed codecs; partial uncompressed blocks count their raw
// bytes. The stream is followed by as many bytes as a full uncompressed block needs, as in a window
// with its look-ahead.
TEST(Scanner, FindsStandinStreamsWhole) {
  struct Input {
    lzlift_test::DataKind kind;
    size_t size;
  };
  const Input every_level[] = {{lzlift_test::DataKind::mixed, 600000}};
  const Input level_8[] = {{lzlift_test::DataKind::text, 100000},
                           {lzlift_test::DataKind::text, 262144},
                           {lzlift_test::DataKind::random, 300000},
                           {lzlift_test::DataKind::zeros, 1 << 20},
                           {lzlift_test::DataKind::mixed, 1 << 21}};
  uint64_t seed = 0x5EED1000;
  for (int32_t codec : standin::CODEC_IDS) {
    for (bool checked : {false, true}) {
      standin::CompressOptions options = standin::FIXED_OPTIONS;
      options.SendQuantumCRCs = checked ? 1 : 0;
      for (int32_t level = standin::MIN_LEVEL; level <= standin::MAX_LEVEL; ++level) {
        std::vector<Input> inputs(std::begin(every_level), std::end(every_level));
        if (level == 8) inputs.insert(inputs.end(), std::begin(level_8), std::end(level_8));
        for (const Input& input : inputs) {
          ++seed;
          SCOPED_TRACE("codec " + std::to_string(codec) + (checked ? " checked" : "") + " level " +
                       std::to_string(level) + " " + lzlift_test::data_kind_name(input.kind) + " " +
                       std::to_string(input.size) + " seed " + std::to_string(seed));
          const Bytes decoded = lzlift_test::make_data(input.kind, input.size, seed);
          Bytes stream(2 * decoded.size());
          int32_t n = standin::compress(codec, decoded.data(), static_cast<int32_t>(decoded.size()),
                                        stream.data(), level, &options);
          ASSERT_GT(n, 0);
          stream.resize(static_cast<size_t>(n));

          ScanResult r = scan_exact(stream + zeros(FULL_RAW));
          // The framing itself limits what a scan can find: a stream ends after a full uncompressed
          // block (incompressible data, level 0), and a first block under 64 bytes (a block of zeros
          // coded in a few bytes) starts no stream. Anything else must be found whole.
          const uint32_t first_length = stream[1] == 2     ? (be24(stream, 1) & 0xFFFF) + 5
                                        : stream[1] & 0x80 ? be24(stream, 2) + 9
                                                           : be24(stream, 2) + 6;
          const bool short_first = stream[0] == 0x8C && first_length < 64;
          const bool ends_at_full_raw = r.CSize >= FULL_RAW &&
                                        (stream[static_cast<size_t>(r.CSize - FULL_RAW)] | 0x80) == 0xCC &&
                                        stream[static_cast<size_t>(r.CSize - FULL_RAW) + 1] == 6;
          if (r.CSize == 0 && short_first) continue;
          if (r.CSize < n && ends_at_full_raw) continue;
          EXPECT_EQ(r.CSize, n) << "not found whole: " << describe_first_block(stream);
          if (r.CSize != n) continue;
          const int64_t blocks = (static_cast<int64_t>(decoded.size()) + BLKSIZE - 1) / BLKSIZE;
          EXPECT_GE(r.DSize, static_cast<int32_t>(decoded.size()));
          if (codec != standin::CODEC_PARTIAL_RAW) {
            EXPECT_EQ(r.DSize % BLKSIZE, 0);
          }
          if (codec != standin::CODEC_PARTIAL_RAW && codec != standin::CODEC_TYPE2) {
            EXPECT_EQ(r.DSize, blocks * BLKSIZE);
          }
          EXPECT_EQ(r.PCodec, expected_class(codec));
        }
      }
    }
  }
}

struct VendorCase {
  const char* file;
  int32_t prefix;
  int32_t bound;
  int32_t codec_class;  // -1: no stream expected
};

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The scan of each whole file, jumping over every stream found, finds exactly the one stream after
// its length prefix, or none in the stream whose type byte lies outside the recognised set. The files
// are not part of the repository: the build names their folder, or none, and then this is skipped.
TEST(Scanner, FindsTheVendorStreams) {
  const std::string folder = LZLIFT_VENDOR_FIXTURES;
  if (folder.empty())
    GTEST_SKIP() << "no vendor fixtures in this build: configure it with "
                    "-DLZLIFT_VENDOR_FIXTURES=FOLDER (the folder of xml.kraken and the other vendor streams)";
  const VendorCase cases[] = {
      {"xml.kraken", 4, 5505024, 1}, {"reymont.kraken", 4, 6815744, 1}, {"xml.mermaid", 4, 5505024, 2},
      {"xml.selkie", 4, 5505024, 2}, {"xml.leviathan", 8, 5505024, 3},  {"xml.lzna", 4, 0, -1},
  };
  for (const VendorCase& v : cases) {
    SCOPED_TRACE(v.file);
    const std::string path = folder + "/" + v.file;
    const Bytes data = read_file(path);
    ASSERT_GT(data.size(), 100000u) << path << " (from LZLIFT_VENDOR_FIXTURES) is missing or too short";
    std::unique_ptr<uint8_t[]> buf(new uint8_t[data.size()]);
    std::copy(data.begin(), data.end(), buf.get());
    const uint8_t* end = buf.get() + data.size();

    std::vector<std::vector<int32_t>> found;
    for (const uint8_t* q = FindFirstBlockCandidate(buf.get(), end); q < end;) {
      int32_t c, d, k;
      GetOodleSI(q, static_cast<int32_t>(end - q), c, d, k, true);
      if (c > 0) found.push_back({static_cast<int32_t>(q - buf.get()), c, d, k});
      q = FindFirstBlockCandidate(q + (c > 0 ? c : 1), end);
    }
    if (v.codec_class < 0) {
      EXPECT_TRUE(found.empty());
    } else {
      const std::vector<std::vector<int32_t>> expected = {
          {v.prefix, static_cast<int32_t>(data.size()) - v.prefix, v.bound, v.codec_class}};
      EXPECT_EQ(found, expected);
    }
  }
}

}  // namespace
