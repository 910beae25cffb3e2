// standin_contract_test.cpp - the stand-in decompressor's contract: success exactly at the decoded
// length, decoded prefixes after a failure, no write past RAWLEN, no dependence on RAWBUF's
// address, hostile input; and the library files that the build places for the program and tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "standin/standin_codec.h"
#include "support/test_data.h"

namespace {

using lzlift_test::DataKind;
using lzlift_test::make_data;

// Decodes whole, cut, altered and random streams and checks both the returned length and which
// output bytes were touched. make_stream builds valid input and returns an empty vector on
// refusal; decode_into runs the decompressor over a prefilled buffer, so untouched bytes can be
// told from written ones. The STREAM_CASES table feeds the exact-length test and the damaged-input
// test. The last tests go through load to call the same kind of functions from shared libraries,
// where a handle must stay loaded for as long as its function pointers are used.
std::vector<uint8_t> make_stream(const std::vector<uint8_t>& src, int codec = standin::CODEC_TYPE6,
                                 int level = 8, int32_t checks = 0) {
  standin::CompressOptions o = standin::FIXED_OPTIONS;
  o.SendQuantumCRCs = checks;
  std::vector<uint8_t> out(2 * src.size());
  const int32_t n = standin::compress(codec, src.data(), int32_t(src.size()), out.data(), level, &o);
  out.resize(n > 0 ? size_t(n) : 0);
  return out;
}

// Decodes asking for `ask` bytes into a buffer prefilled with `fill` and followed by guard bytes;
// returns the result and leaves the buffer (without the guard) in *out.
int32_t decode_into(const std::vector<uint8_t>& s, size_t ask, uint8_t fill, std::vector<uint8_t>* out) {
  // The guard shares the prefill value, so a stray write shows unless it happens to write that
  // same value.
  constexpr size_t GUARD_BYTES = 64;
  std::vector<uint8_t> buf(ask + GUARD_BYTES, fill);
  const int32_t r = standin::decompress(s.data(), int32_t(s.size()), buf.data(), int32_t(ask));
  for (size_t i = ask; i < buf.size(); ++i) EXPECT_EQ(buf[i], fill) << "write at RAWLEN + " << i - ask;
  buf.resize(ask);
  *out = std::move(buf);
  return r;
}

// One stream to build: codec id, value for SendQuantumCRCs, and the kind and size of the source
// data.
struct StreamCase {
  int codec;
  int32_t checks;
  DataKind kind;
  size_t size;
};

// The sizes 262147 and 131075 leave 3 bytes after a full block and after a full part, the short
// tails meant by the comment inside the table.
const StreamCase STREAM_CASES[] = {
    {standin::CODEC_TYPE6, 0, DataKind::text, 1000},
    {standin::CODEC_TYPE6, 0, DataKind::text, 600000},
    {standin::CODEC_TYPE6, 0, DataKind::random, 600000},
    {standin::CODEC_TYPE6, 0, DataKind::zeros, 1100000},
    {standin::CODEC_TYPE6, 1, DataKind::mixed, 400000},
    {standin::CODEC_TYPE2, 0, DataKind::mixed, 300000},
    {standin::CODEC_PARTIAL_RAW, 0, DataKind::text, 900000},
    {standin::CODEC_TYPE12, 0, DataKind::zeros, 5000},
    // A last block, or a last part, too short to write over what the tokens before it left.
    {standin::CODEC_TYPE6, 0, DataKind::text, 262147},
    {standin::CODEC_TYPE6, 0, DataKind::text, 131075},
    {standin::CODEC_TYPE2, 0, DataKind::text, 40000},
};

TEST(StandinContract, SucceedsExactlyAtTheDecodedLengthAndLeavesPrefixes) {
  for (const StreamCase& c : STREAM_CASES) {
    SCOPED_TRACE("codec " + std::to_string(c.codec) + " " + lzlift_test::data_kind_name(c.kind) +
                 " n=" + std::to_string(c.size));
    const std::vector<uint8_t> src = make_data(c.kind, c.size, c.size);
    const std::vector<uint8_t> s = make_stream(src, c.codec, 8, c.checks);
    ASSERT_FALSE(s.empty());
    std::vector<uint8_t> a, b;
    EXPECT_EQ(decode_into(s, c.size, 0xE5, &a), int32_t(c.size));
    EXPECT_TRUE(a == src);
    // For a 1000-byte source these are 999, 500 and 1, so the cut falls near the end, in the
    // middle and right at the start.
    for (size_t ask : {c.size - 1, c.size / 2, size_t(1)}) {
      // Asked for fewer bytes: fails, after writing exactly the first `ask` decoded bytes.
      EXPECT_EQ(decode_into(s, ask, 0xE5, &a), 0) << ask;
      EXPECT_TRUE(std::equal(a.begin(), a.end(), src.begin())) << ask;
    }
    // Two fill values are needed: a decoder that wrote 0xE5 behind the data would pass the first
    // check but not the one on the 0xC7 buffer.
    for (size_t ask : {c.size + 1, c.size + 262144}) {
      // Asked for more: fails, after writing all decoded bytes and nothing behind them.
      EXPECT_EQ(decode_into(s, ask, 0xE5, &a), 0) << ask;
      EXPECT_EQ(decode_into(s, ask, 0xC7, &b), 0) << ask;
      EXPECT_TRUE(std::equal(src.begin(), src.end(), a.begin())) << ask;
      EXPECT_TRUE(std::all_of(a.begin() + long(c.size), a.end(), [](uint8_t v) { return v == 0xE5; })) << ask;
      EXPECT_TRUE(std::all_of(b.begin() + long(c.size), b.end(), [](uint8_t v) { return v == 0xC7; })) << ask;
    }
  }
}

TEST(StandinContract, OutputDoesNotDependOnTheBufferAddress) {
  const std::vector<uint8_t> src = make_data(DataKind::mixed, 500000, 3);
  const std::vector<uint8_t> s = make_stream(src);
  // The largest use is shift 33 plus 500005 bytes, well within these 1000064 bytes.
  std::vector<uint8_t> big(2 * src.size() + 64, 0);
  for (size_t shift : {size_t(0), size_t(1), size_t(7), size_t(33)}) {
    for (size_t ask : {src.size() - 1000, src.size() + 5}) {
      // Refilling each round keeps output of the previous shift from passing as output of this
      // one.
      std::fill(big.begin(), big.end(), uint8_t(0xE5));
      const int32_t r = standin::decompress(s.data(), int32_t(s.size()), big.data() + shift, int32_t(ask));
      // The copy includes bytes the decoder should leave alone, so for ask = size + 5 the fill in
      // the last five must match too.
      std::vector<uint8_t> at(big.begin() + shift, big.begin() + shift + ask), ref;
      EXPECT_EQ(r, decode_into(s, ask, 0xE5, &ref));
      EXPECT_TRUE(at == ref) << "shift " << shift;
    }
  }
}

TEST(StandinContract, FailsWhenTheBlocksDoNotEndAtCompSize) {
  const std::vector<uint8_t> src = make_data(DataKind::text, 700000, 4);
  std::vector<uint8_t> s = make_stream(src);
  std::vector<uint8_t> out(src.size());
  for (size_t cut : {size_t(1), size_t(10), s.size() / 2})
    EXPECT_EQ(standin::decompress(s.data(), int32_t(s.size() - cut), out.data(), int32_t(out.size())), 0)
        << cut;
  // 0x0C opens a further compressed block, so this lone byte promises a block that never comes and
  // the call must fail although all the data before it is complete.
  s.push_back(0x0C);
  EXPECT_EQ(standin::decompress(s.data(), int32_t(s.size()), out.data(), int32_t(out.size())), 0);
}

TEST(StandinContract, HostileInputFailsQuietly) {
  // A fixed seed gives the same damaged streams on each run, so a failure can be repeated.
  standin::SampleRng rng(99);
  std::vector<uint8_t> out(1 << 20);
  // Only the upper bound is checked, because a damaged stream may still decode to something. The
  // largest ask equals the 1048576 bytes of out and must not exceed it.
  auto decode_all_ways = [&](const std::vector<uint8_t>& s) {
    for (int32_t ask : {1, 1000, 262144, int32_t(out.size())})
      EXPECT_LE(standin::decompress(s.data(), int32_t(s.size()), out.data(), ask), ask);
  };
  for (const StreamCase& c : STREAM_CASES) {
    const std::vector<uint8_t> src = make_data(c.kind, c.size, 1);
    const std::vector<uint8_t> s = make_stream(src, c.codec, 8, c.checks);
    for (int i = 0; i < 200; ++i) {
      std::vector<uint8_t> m(s);
      const int flips = 1 + int(rng.below(4));
      // The XOR value is at least 1, so each flip changes the byte it hits.
      for (int f = 0; f < flips; ++f) m[rng.below(m.size())] ^= uint8_t(1 + rng.below(255));
      // About one stream in four is also shortened; the + 1 keeps at least one byte, as an empty
      // stream is not meant here.
      if (rng.below(4) == 0) m.resize(rng.below(m.size()) + 1);
      decode_all_ways(m);
    }
  }
  // Crafted headers: absurd lengths, fill blocks, part headers that overrun the block.
  const std::vector<std::vector<uint8_t>> crafted = {
      {0x8C, 0x06, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x10},
      {0x8C, 0x06, 0x07, 0xFF, 0xFF, 0x00},
      {0x8C, 0x06, 0x00, 0x00, 0x04, 0x87, 0xFF, 0xFF, 0x08, 0x00, 0x00},
      {0x8C, 0x02, 0x0F, 0xFF, 0x0F, 0x08},
      {0xCC, 0x06},
      {0x4C, 0x06, 0x00},
      {0x8C, 0x86, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x08},
  };
  for (const std::vector<uint8_t>& s : crafted) decode_all_ways(s);
  for (int i = 0; i < 2000; ++i) {
    std::vector<uint8_t> s(1 + rng.below(300));
    standin::fill_sample(standin::SampleKind::random, rng, s.data(), s.size());
    // These are the two values a first block can open with, so the random bytes behind them get
    // interpreted instead of being turned away at once.
    s[0] = rng.below(2) ? 0x8C : 0xCC;
    decode_all_ways(s);
  }
}

// The library files, loaded as the program loads them.
struct Entries {
  using Compress = int32_t (*)(int32_t, const void*, int32_t, void*, int32_t, const void*, const void*,
                               int32_t);
  using Decompress = int32_t (*)(const void*, int32_t, void*, int32_t, int32_t, int32_t, int32_t, void*,
                                 int32_t, void*, void*, void*, int32_t, int32_t);
  // Zero means the library did not load, and both pointers then stay null.
  platform::LibraryHandle handle = 0;
  Compress compress = nullptr;
  Decompress decompress = nullptr;
};

// A missing symbol leaves its pointer null while the handle stays valid, so callers check each
// pointer before use. The caller also owns the handle and must free it.
Entries load(const std::string& path) {
  Entries e;
  e.handle = platform::load_library(path);
  if (e.handle != 0) {
    // The compiler cannot check this cast; the signatures in Entries must agree with what the
    // library exports.
    e.compress = reinterpret_cast<Entries::Compress>(platform::library_symbol(e.handle, "OodleLZ_Compress"));
    e.decompress =
        reinterpret_cast<Entries::Decompress>(platform::library_symbol(e.handle, "OodleLZ_Decompress"));
  }
  return e;
}

TEST(StandinLibraryFiles, ProgramLibraryMatchesTheCodec) {
  const Entries e = load(std::string(LZLIFT_BIN_DIR) + "/oo2core_7_linux64.so");
  ASSERT_NE(e.handle, 0u);
  ASSERT_NE(e.compress, nullptr);
  ASSERT_NE(e.decompress, nullptr);
  const std::vector<uint8_t> src = make_data(DataKind::text, 300000, 12);
  std::vector<uint8_t> s(2 * src.size()), back(src.size());
  const int32_t n =
      e.compress(8, src.data(), int32_t(src.size()), s.data(), 8, &standin::FIXED_OPTIONS, nullptr, 0);
  s.resize(size_t(n));
  // The library call uses codec 8 and level 8 and must give the same bytes as make_stream, which
  // calls the codec directly with CODEC_TYPE6 at level 8.
  EXPECT_EQ(s, make_stream(src));
  EXPECT_EQ(e.decompress(s.data(), n, back.data(), int32_t(back.size()), 0, 0, 0, nullptr, 0, nullptr,
                         nullptr, nullptr, 0, 3),
            int32_t(src.size()));
  EXPECT_EQ(back, src);
  // The entry points in e must not be called after this.
  platform::free_library(e.handle);
}

TEST(StandinLibraryFiles, TestVariantsBehaveAsNamed) {
  const std::string dir = LZLIFT_TESTLIB_DIR;
  EXPECT_EQ(platform::load_library(dir + "/notalib.so"), 0u);

  // Loading succeeds even though one entry point is absent, so a nonzero handle alone does not
  // prove a library usable.
  const Entries nodec = load(dir + "/nodecompress.so");
  ASSERT_NE(nodec.handle, 0u);
  EXPECT_NE(nodec.compress, nullptr);
  EXPECT_EQ(nodec.decompress, nullptr);

  const Entries faulting = load(dir + "/faulting.so");
  ASSERT_NE(faulting.handle, 0u);
  ASSERT_NE(faulting.decompress, nullptr);
  // The lambda below captures nothing, so the function pointer and the result travel through its
  // void* argument.
  struct Call {
    Entries::Decompress fn;
    int32_t result;
  } call{faulting.decompress, 1};
  const platform::GuardedCall returned = platform::call_with_fault_guard(
      [](void* p) {
        auto* c = static_cast<Call*>(p);
        uint8_t in[8] = {0x8C, 6}, out[8];
        c->result = c->fn(in, 8, out, 8, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, 0, 3);
      },
      &call);
  // The guard has to report the fault to the caller; without it the fault would end the whole test
  // program.
  EXPECT_EQ(returned, platform::GuardedCall::Faulted);

  const Entries model = load(dir + "/model.so");
  ASSERT_NE(model.decompress, nullptr);
  // The first four bytes hold the length with the low byte first: 0x10 + 0x27 * 256 = 16 + 9984 =
  // 10000.
  const uint8_t stream[] = {0x10, 0x27, 0x00, 0x00, 0xAB};  // decodes to S = 10,000 bytes
  std::vector<uint8_t> a(20000, 0xE5), b(20000, 0xC7);
  // One below, exactly at, one above and far above the decoded length; only 10000 may succeed.
  for (int32_t ask : {9999, 10000, 10001, 20000}) {
    std::fill(a.begin(), a.end(), 0xE5);
    std::fill(b.begin(), b.end(), 0xC7);
    const int32_t ra =
        model.decompress(stream, 5, a.data(), ask, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, 0, 3);
    model.decompress(stream, 5, b.data(), ask, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, 0, 3);
    EXPECT_EQ(ra, ask == 10000 ? 10000 : 0) << ask;
    // Bytes below this index must agree in both buffers, so they came from the decoder. The byte
    // at it must still differ, 0xE5 against 0xC7, so writing stopped there. For ask = 9999 that
    // index is 9999, for 20000 it is 10000.
    const size_t written = size_t(std::min(ask, 10000));
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + long(written), b.begin())) << ask;
    EXPECT_NE(a[written], b[written]) << ask;
  }
  // Freed only now, since the calls above still ran code inside these libraries.
  for (const Entries* e : {&nodec, &faulting, &model}) platform::free_library(e->handle);
}

}  // namespace
