// decode_test.cpp - the decode pipeline in process: hand-made containers, the same output on one
// processor as on many, streams that rebuild longer than their decoded bytes, groups that overlap, and
// failures of the compressor, the input, the output and the group headers.
#include "decoder/decode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/oodle_dll.h"
#include "container/container_format.h"
#include "decoder/decode_pipeline.h"
#include "runtime/memory_budget.h"
#include "support/codec_fixture.h"
#include "support/harness.h"
#include "support/processor_counts.h"
#include "support/sanitizers.h"
#include "support/test_data.h"
#include "support/test_seed.h"
#include "tasks/threading.h"

namespace {

using Bytes = std::string;

// The compressor the tests bind: the level as 4 little-endian bytes, then the input as (byte, run
// length) pairs. Inputs that begin with a marker byte ask for a misbehaviour instead.
constexpr uint8_t FAIL_MARK = 0xFA;   // the library returns 0
constexpr uint8_t THROW_MARK = 0xFB;  // the library raises a failure
constexpr uint8_t LONG_MARK = 0xEE;   // the library returns 2 x the input length, more than the input
constexpr uint8_t GATE_MARK = 0xFC;   // the library waits at the gate first, while it is armed
constexpr uint8_t MIN_MARK = 0xF8;    // the library returns INT32_MIN
constexpr uint8_t MIN1_MARK = 0xF9;   // the library returns INT32_MIN + 1

std::atomic<int> g_compress_calls{0};

// Holds the rebuild of a stream of an earlier group until the pipeline has reached a point in a later
// group: the failing rebuild (a FAIL_MARK compress opens it) or the end of the input (the test's input
// opens it). Only armed on several processors, where the rebuilds of the two groups overlap.
class Gate {
 public:
  // AHold bounds the wait, so that a pipeline that does not overlap the groups cannot hang the test.
  void arm(std::chrono::milliseconds AHold = std::chrono::seconds(20)) {
    std::lock_guard<std::mutex> lock(FMutex);
    FHold = AHold;
    FArmed = true;
    FOpened = false;
    FHeldUntilOpened = false;
  }
  void disarm() {
    std::lock_guard<std::mutex> lock(FMutex);
    FArmed = false;
  }
  void open() {
    std::lock_guard<std::mutex> lock(FMutex);
    FOpened = true;
    FOpen.notify_all();
  }
  void pass() {
    std::unique_lock<std::mutex> lock(FMutex);
    if (!FArmed) return;
    FHeldUntilOpened = FOpen.wait_for(lock, FHold, [&] { return FOpened; });
  }
  // Whether a compress waited at the gate and the event opened it.
  bool held_until_opened() {
    std::lock_guard<std::mutex> lock(FMutex);
    return FHeldUntilOpened;
  }

 private:
  std::mutex FMutex;
  std::condition_variable FOpen;
  std::chrono::milliseconds FHold{0};
  bool FArmed = false;
  bool FOpened = false;
  bool FHeldUntilOpened = false;
};
Gate g_gate;

// What the compressor makes of ASrc at ALevel; empty when it fails. The reference for the expected
// output, and the body of the bound entry point.
Bytes fake_stream(const uint8_t* ASrc, int32_t ALen, int32_t ALevel) {
  Bytes out;
  for (int i = 0; i < 4; i++) out.push_back(static_cast<char>(static_cast<uint32_t>(ALevel) >> (8 * i)));
  if (ASrc[0] == FAIL_MARK) return {};
  if (ASrc[0] == THROW_MARK) throw std::runtime_error("failure inside the library");
  if (ASrc[0] == LONG_MARK) {
    for (int32_t i = 0; out.size() < 2 * static_cast<size_t>(ALen); i++)
      out.push_back(static_cast<char>(ASrc[i % ALen] ^ static_cast<uint8_t>(i)));
    return out;
  }
  for (int32_t i = 0; i < ALen;) {
    int32_t run = 1;
    while (i + run < ALen && run < 255 && ASrc[i + run] == ASrc[i]) run++;
    out.push_back(static_cast<char>(ASrc[i]));
    out.push_back(static_cast<char>(run));
    i += run;
  }
  return out;
}

Bytes fake_stream(const Bytes& ADecoded, int32_t ALevel) {
  return fake_stream(reinterpret_cast<const uint8_t*>(ADecoded.data()), static_cast<int32_t>(ADecoded.size()),
                     ALevel);
}

int32_t fake_compress(int32_t ACodec, const void* ASrc, int32_t ALen, void* ADst, int32_t ALevel,
                      const TOodleLZ_CompressOptions* AOptions, const void* ADict, int32_t A8) {
  g_compress_calls++;
  TOodleLZ_CompressOptions fixed;
  FillFixedOptions(fixed);
  // A call unlike the one encode verified with would rebuild other bytes: fail it visibly.
  const bool known_codec = ACodec == 8 || ACodec == 9 || ACodec == 11 || ACodec == 13;
  if (!known_codec || AOptions == nullptr || std::memcmp(AOptions, &fixed, sizeof fixed) != 0 ||
      ADict != nullptr || A8 != 0 || ALen <= 0)
    return -7;
  const auto* src = static_cast<const uint8_t*>(ASrc);
  if (src[0] == GATE_MARK) g_gate.pass();
  if (src[0] == FAIL_MARK) g_gate.open();
  if (src[0] == MIN_MARK) return INT32_MIN;
  if (src[0] == MIN1_MARK) return INT32_MIN + 1;
  // The stream names the codec too: 256 for each id past 8.
  const Bytes out =
      fake_stream(static_cast<const uint8_t*>(ASrc), ALen, ALevel + 256 * (ACodec - COMPRESS_CODEC));
  if (out.empty() || out.size() > 2 * static_cast<size_t>(ALen)) return 0;
  std::memcpy(ADst, out.data(), out.size());
  return static_cast<int32_t>(out.size());
}

struct TestStream {
  Bytes decoded;
  uint8_t option = COMPRESS_LEVEL;
  int32_t level = COMPRESS_LEVEL;  // the level the option byte stands for, + 256 per codec id past 8
};

// A gap entry: its length field and the bytes after it (none when the length is 0 or less).
struct Gap {
  int32_t length;
  Bytes bytes;
};
Gap gap(const Bytes& ABytes) { return {static_cast<int32_t>(ABytes.size()), ABytes}; }

// What the bound library makes of a stream's decoded bytes at a level; throws when it fails.
using Reference = std::function<Bytes(const Bytes&, int32_t)>;
const Reference FAKE = [](const Bytes& ADecoded, int32_t ALevel) { return fake_stream(ADecoded, ALevel); };

// Lays out a container block by block and, beside it, the output that decoding it must give.
class Container {
 public:
  explicit Container(Reference AReference = FAKE) : reference(std::move(AReference)) {}
  Container& raw(const Bytes& AData) { return raw_field(static_cast<int32_t>(AData.size()), AData); }
  // A raw block whose length field is ALength and that holds ABytes.
  Container& raw_field(int32_t ALength, const Bytes& ABytes) {
    bytes += le32(RAW_BLOCK_COUNT);
    bytes += le32(ALength);
    bytes += ABytes;
    if (ALength > 0) expected += ABytes;
    return end_block();
  }
  // A stream group; AGaps holds one gap more than AStreams holds streams.
  Container& group(const std::vector<TestStream>& AStreams, const std::vector<Gap>& AGaps) {
    EXPECT_EQ(AGaps.size(), AStreams.size() + 1);
    group_starts.push_back(expected.size());
    bytes += le32(static_cast<int32_t>(AStreams.size()));
    int64_t total = 0;
    for (const TestStream& s : AStreams) {
      bytes.push_back(static_cast<char>(s.option));
      bytes += le32(static_cast<int32_t>(s.decoded.size()));
      total += static_cast<int64_t>(s.decoded.size());
    }
    bytes += le64(total);
    group_data.push_back(bytes.size());
    for (const TestStream& s : AStreams) bytes += s.decoded;
    std::vector<size_t> starts;
    std::vector<size_t> gaps_at;
    for (size_t i = 0; i <= AStreams.size(); i++) {
      gaps_at.push_back(expected.size());
      bytes += le32(AGaps[i].length);
      bytes += AGaps[i].bytes;
      if (AGaps[i].length > 0) expected += AGaps[i].bytes;
      if (i == AStreams.size()) break;
      starts.push_back(expected.size());
      try {
        const Bytes rebuilt = reference(AStreams[i].decoded, AStreams[i].level);
        if (rebuilt.size() > AStreams[i].decoded.size()) longer_streams++;
        expected += rebuilt;
      } catch (const std::runtime_error&) {
        // A stream the library fails on has no output; the run stops there.
      }
    }
    stream_starts.push_back(starts);
    gap_starts.push_back(gaps_at);
    return end_block();
  }
  Container& end(int32_t AMarker = END_MARKER) {
    bytes += le32(AMarker);
    return *this;
  }

  // The output of the blocks that lie wholly within the first ALength container bytes.
  size_t output_of_blocks_within(size_t ALength) const {
    size_t out = 0;
    for (const auto& [container_end, output_end] : block_ends)
      if (container_end <= ALength) out = output_end;
    return out;
  }

  Bytes bytes;
  Bytes expected;
  std::vector<size_t> group_starts;                // output offset where each group's output begins
  std::vector<std::vector<size_t>> stream_starts;  // per group, output offset of each rebuilt stream
  std::vector<std::vector<size_t>> gap_starts;     // per group, output offset of each gap
  std::vector<size_t> group_data;                  // container offset of each group's decoded data
  std::vector<std::pair<size_t, size_t>> block_ends;
  int longer_streams = 0;  // streams that rebuild to more bytes than they decode to

 private:
  Container& end_block() {
    block_ends.emplace_back(bytes.size(), expected.size());
    return *this;
  }

  Reference reference;
};

struct DecodeResult {
  Bytes out;
  std::string error;  // empty when Decode returned
  int64_t input_read = 0;
};

// An input that opens the gate when a read finds its end.
class GateOpeningInput : public TMemoryStream {
 public:
  int32_t Read(void* Buffer, int32_t Count) override {
    const int32_t n = TMemoryStream::Read(Buffer, Count);
    if (n < Count) g_gate.open();
    return n;
  }
};

DecodeResult run_decode(const Bytes& AContainer, int32_t AProcessors, TStream* AOutput = nullptr) {
  GateOpeningInput input;
  load_stream(input, AContainer);
  TMemoryStream output;
  DecodeResult result;
  result.error = run_decode(input, AOutput != nullptr ? *AOutput : output, AProcessors);
  result.out = stream_bytes(output);
  result.input_read = input.GetPosition();
  return result;
}

// Runs of 3 to 40 equal bytes, so that the compressor's pairs take fewer bytes than the input.
Bytes runs_of(std::mt19937& ARandom, size_t ASize) {
  Bytes out;
  while (out.size() < ASize) {
    size_t run = 3 + ARandom() % 38;
    if (ASize - out.size() < run + 3) run = ASize - out.size();
    out.append(run, static_cast<char>(ARandom() % 200));  // never a marker byte
  }
  return out;
}

Bytes text(size_t ASize, char AFirst) {
  Bytes out(ASize, AFirst);
  for (size_t i = 1; i < ASize; i++) out[i] = static_cast<char>(AFirst + i / 7 % 5);
  return out;
}

TestStream stream(const Bytes& ADecoded) { return {ADecoded}; }

class DecodeTest : public testing::Test {
 protected:
  void SetUp() override {
    OodleDLL::Bind(fake_compress, nullptr);
    g_compress_calls = 0;
  }
  void TearDown() override {
    g_gate.disarm();
    unbind_codec();
  }
};

// Decodes AContainer with every processor count and expects the container's own output each time,
// and that the whole input was read (what follows an end marker is looked at: another container may).
void expect_decodes(const Container& AContainer) {
  for (int32_t n : lzlift_test::PROCESSOR_COUNTS) {
    SCOPED_TRACE(testing::Message() << n << " processors");
    const DecodeResult r = run_decode(AContainer.bytes, n);
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(r.out == AContainer.expected)
        << "output of " << r.out.size() << " bytes, expected " << AContainer.expected.size();
    EXPECT_EQ(r.input_read, static_cast<int64_t>(AContainer.bytes.size()));
  }
}

TEST_F(DecodeTest, HandMadeContainers) {
  std::mt19937 random(7);
  const Bytes big = runs_of(random, 200000);  // spans several 64 KiB pieces of the reader
  struct Case {
    const char* name;
    std::function<void(Container&)> build;
    int32_t end_marker;
  };
  const std::vector<Case> cases = {
      {"only the end marker", [](Container&) {}, END_MARKER},
      {"a count of -2 ends the container", [](Container& c) { c.raw("abc"); }, -2},
      {"raw blocks of length 0 and below copy nothing",
       [](Container& c) { c.raw_field(0, "").raw("xy").raw_field(-5, "").raw_field(INT32_MIN, "").raw("z"); },
       END_MARKER},
      {"gaps of 0 and below: the streams come back to back",
       [](Container& c) {
         c.group({stream(text(40, 'a')), stream(text(50, 'k')), stream(text(60, 'p'))},
                 {gap(""), {0, ""}, {-3, ""}, {INT32_MIN, ""}});
       },
       END_MARKER},
      {"a group of one record",
       [](Container& c) {
         c.group({stream(text(100, 'a'))}, {gap("head"), gap("tail")});
       },
       END_MARKER},
      {"a group with more records than any before, then a smaller one",
       [&](Container& c) {
         c.group({stream(big)}, {gap("0"), gap("1")})
             .group({stream(text(30, 'a')), stream(text(31, 'b')), stream(text(32, 'c')),
                     stream(text(33, 'd')), stream(text(34, 'e'))},
                    {gap("g0"), gap("g1"), gap(""), gap("g3"), gap("g4"), gap("g5")})
             .raw("between")
             .group({stream(text(35, 'f')), stream(text(36, 'g'))}, {gap("h0"), gap("h1"), gap("h2")});
       },
       END_MARKER},
      {"option values: codec 8's levels as themselves, 16 x k + (level & 15) for codecs 9, 11, 13",
       [](Container& c) {
         c.group({{text(20, 'a'), 0xFF, -1},
                  {text(20, 'b'), 0xFC, -4},
                  {text(20, 'c'), 0x09, 9},
                  {text(20, 'd'), 0x00, 0},
                  {text(20, 'e'), 0x11, 1 + 256},
                  {text(20, 'f'), 0x1C, -4 + 256},
                  {text(20, 'g'), 0x2F, -1 + 3 * 256},
                  {text(20, 'h'), 0x39, 9 + 5 * 256}},
                 {gap("a"), gap("b"), gap("c"), gap("d"), gap("e"), gap("f"), gap("g"), gap("h"), gap("i")});
       },
       END_MARKER},
      // Putting such a stream back over its decoded bytes would overwrite the start of the next record.
      {"a stream that rebuilds longer than its decoded bytes leaves its neighbours intact",
       [](Container& c) {
         Bytes longer = text(64, 'a');
         longer[0] = static_cast<char>(LONG_MARK);
         c.group({stream(text(50, 'x')), stream(longer), stream(text(70, 'y')), stream(longer)},
                 {gap("0"), gap("1"), gap(""), gap("3"), gap("4")});
       },
       END_MARKER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Container container;
    c.build(container);
    container.end(c.end_marker);
    expect_decodes(container);
  }
}

// Makes a stream's decoded bytes of a given size.
using DataMaker = std::function<Bytes(std::mt19937&, size_t)>;

// Many groups of many streams, of sizes that cut the reader's pieces anywhere, between raw blocks.
Container many_streams(uint32_t ASeed, const Reference& AReference, const DataMaker& AData) {
  std::mt19937 random(ASeed);
  Container container(AReference);
  for (int g = 0; g < 4; g++) {
    std::vector<TestStream> streams;
    std::vector<Gap> gaps;
    const int count = 1 + static_cast<int>(random() % 60);
    for (int i = 0; i < count; i++) {
      const size_t size = random() % 4 == 0 ? 20000 + random() % 150000 : 9 + random() % 3000;
      streams.push_back(stream(AData(random, size)));
      gaps.push_back(gap(Bytes(random() % 3 == 0 ? 0 : random() % 200, static_cast<char>('a' + g))));
    }
    gaps.push_back(gap(Bytes(random() % 100, 'z')));
    container.group(streams, gaps);
    if (random() % 2 == 0) container.raw(Bytes(random() % 1000, 'r'));
  }
  return container.end();
}

TEST_F(DecodeTest, OutputIsTheSameOnOneProcessorAndOnMany) {
  const lzlift_test::TTestSeed seed;
  expect_decodes(many_streams(seed.Value, FAKE, runs_of));
}

// The same with a real compressor: the stand-in's streams come back, on every processor count, from
// data of every kind, so also from streams longer than their decoded bytes.
TEST_F(DecodeTest, RebuildsTheStandinStreams) {
  bind_standin();
  const lzlift_test::TTestSeed seed;
  const Reference standin = [](const Bytes& ADecoded, int32_t ALevel) {
    return make_stream(ADecoded, COMPRESS_CODEC, ALevel);
  };
  const DataMaker mixed = [](std::mt19937& ARandom, size_t ASize) {
    const lzlift_test::DataKind kind = lzlift_test::ALL_DATA_KINDS[ARandom() % 4];
    const std::vector<uint8_t> data = lzlift_test::make_data(kind, ASize, ARandom());
    return Bytes(data.begin(), data.end());
  };
  const Container container = many_streams(seed.Value, standin, mixed);
  ASSERT_GT(container.longer_streams, 0);
  expect_decodes(container);
}

// A small container with two groups, in which the failing stream can be chosen by its marker byte.
Container two_groups(uint8_t AMarkOfLastStream = 0) {
  Bytes last = text(48, 'q');
  if (AMarkOfLastStream != 0) last[0] = static_cast<char>(AMarkOfLastStream);
  Container container;
  container.raw("raw")
      .group({stream(text(24, 'a')), stream(text(30, 'f'))}, {gap("g0"), gap("g1"), gap("g2")})
      .group({stream(text(20, 'k')), stream(text(20, 'm')), stream(last)},
             {gap("h0"), gap(""), gap("h2"), gap("h3")});
  return container.end();
}

TEST_F(DecodeTest, AStreamThatCannotBeRebuiltStopsTheRunAfterTheOutputBeforeIt) {
  struct Case {
    const char* name;
    uint8_t mark;
    bool unbound;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"the library returns 0", FAIL_MARK, false, "stream 2 of stream group 2: the codec library returned 0"},
      {"the library raises a failure", THROW_MARK, false,
       "stream 2 of stream group 2: the codec library failed"},
      // The rebuild once kept its own outcomes in the result's range: these were reported as a failure
      // of the library and as a shortage of memory.
      {"the library returns INT32_MIN", MIN_MARK, false,
       "Cannot rebuild stream 2 of stream group 2: the codec library returned -2147483648"},
      {"the library returns INT32_MIN + 1", MIN1_MARK, false,
       "Cannot rebuild stream 2 of stream group 2: the codec library returned -2147483647"},
      {"no library is bound", 0, true, "stream 0 of stream group 1: the codec library is not loaded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Container container = two_groups(c.mark);
    if (c.unbound) unbind_codec();
    // Everything before the stream is written, nothing after it.
    const size_t before = c.unbound ? container.group_starts[0] : container.stream_starts[1][2];
    for (int32_t n : lzlift_test::PROCESSOR_COUNTS) {
      SCOPED_TRACE(testing::Message() << n << " processors");
      const DecodeResult r = run_decode(container.bytes, n);
      EXPECT_NE(r.error.find(c.why), std::string::npos) << r.error;
      EXPECT_EQ(r.out, container.expected.substr(0, before));
    }
  }
}

// Groups that each hold one large stream among small ones, at the start, in the middle or at the end,
// so that a group's last rebuild is a long one while the next groups are read and rebuilt; between
// them a raw block and a gap too long to be held in memory, a group larger than all before it and
// smaller ones after, and a stream that rebuilds longer than its decoded bytes.
TEST_F(DecodeTest, GroupsWithALargeStreamEachComeBackOnEveryProcessorCount) {
  const lzlift_test::TTestSeed seed;
  std::mt19937 random(seed.Value);
  const size_t large[] = {300000, 300000, 900000, 200000, 300000};
  Container container;
  for (int g = 0; g < 5; g++) {
    std::vector<TestStream> streams;
    std::vector<Gap> gaps;
    for (int i = 0; i < 12; i++) streams.push_back(stream(runs_of(random, 2000 + random() % 20000)));
    streams.insert(streams.begin() + (g * 6) % 13, stream(runs_of(random, large[g])));
    for (int i = 0; i <= 13; i++) gaps.push_back(gap(Bytes(random() % 50, static_cast<char>('a' + g))));
    if (g == 1) gaps[5] = gap(Bytes(MAX_BUFFERED_GAP + 1, 'G'));
    if (g == 3) {
      Bytes longer = text(5000, 'a');
      longer[0] = static_cast<char>(LONG_MARK);
      streams[1] = stream(longer);
    }
    container.group(streams, gaps);
    if (g == 2) container.raw("between");
  }
  expect_decodes(container.end());
}

// The large rebuild of an earlier group is held until the run has failed in the next group, so that
// the failure comes while the earlier group is still being rebuilt and written. The output is what one
// processor writes: the earlier group whole, then the later one up to where it failed, nothing after.
TEST_F(DecodeTest, AFailureInALaterGroupWhileAnEarlierOneIsRebuiltKeepsTheOutputBeforeIt) {
  Bytes held = text(60000, 'a');
  held[0] = static_cast<char>(GATE_MARK);
  const auto build = [&](bool AFailingRebuild) {
    Bytes third = text(48, 'q');
    if (AFailingRebuild) third[0] = static_cast<char>(FAIL_MARK);
    Container c;
    c.group({stream(text(3000, 'b')), stream(held), stream(text(2000, 'c'))},
            {gap("g0"), gap("g1"), gap("g2"), gap("g3")})
        .group({stream(text(500, 'k')), stream(text(400, 'm')), stream(third), stream(text(300, 'n'))},
               {gap("h0"), gap(""), gap("h2"), gap("h3"), gap("h4")});
    return c.end();
  };
  struct Case {
    const char* name;
    bool failing_rebuild;
    std::function<size_t(const Container&)> cut;   // how much of the container the input holds
    std::function<size_t(const Container&)> kept;  // how much of the output comes before the failure
    const char* error;
  };
  const std::vector<Case> cases = {
      {"the rebuild of a stream fails", true, [](const Container& c) { return c.bytes.size(); },
       [](const Container& c) { return c.stream_starts[1][2]; },
       "Cannot rebuild stream 2 of stream group 2: the codec library returned 0"},
      {"the input ends inside the group data", false,
       [](const Container& c) { return c.group_data[1] + 700; },
       [](const Container& c) { return c.group_starts[1]; },
       "Truncated container: the input ends inside block 2 (stream group 2)"},
      {"the input ends inside a gap", false, [](const Container& c) { return c.bytes.rfind("h2") + 1; },
       [](const Container& c) { return c.gap_starts[1][2]; },
       "Truncated container: the input ends inside block 2 (stream group 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Container container = build(c.failing_rebuild);
    for (int32_t n : lzlift_test::PROCESSOR_COUNTS) {
      SCOPED_TRACE(testing::Message() << n << " processors");
      // One processor rebuilds in container order, so nothing could open the gate for it.
      if (n > 1) g_gate.arm();
      const DecodeResult r = run_decode(container.bytes.substr(0, c.cut(container)), n);
      g_gate.disarm();
      EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
      EXPECT_TRUE(r.out == container.expected.substr(0, c.kept(container)))
          << "output of " << r.out.size() << " bytes, expected " << c.kept(container);
      if (n > 1) {
        EXPECT_TRUE(g_gate.held_until_opened()) << "the earlier group was not rebuilt meanwhile";
      }
    }
  }
}

TEST_F(DecodeTest, AContainerWithoutStreamGroupsNeedsNoLibrary) {
  unbind_codec();
  Container container;
  container.raw("one").raw_field(0, "").raw("two").end();
  expect_decodes(container);
}

// The input ends at every byte of the container in turn: inside a count, a record header, the total,
// the group data and a gap. The run fails, writes a prefix of the right output, and that prefix holds at
// least the output of every block the input holds whole. The same without a library and with one
// whose compress fails on the last stream.
TEST_F(DecodeTest, TruncatedInputFailsAfterAPrefixOfTheOutput) {
  struct Case {
    const char* name;
    uint8_t mark;
    bool unbound;
  };
  const std::vector<Case> cases = {{"library bound", 0, false},
                                   {"no library", 0, true},
                                   {"compress fails on the last stream", FAIL_MARK, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Container container = two_groups(c.mark);
    OodleDLL::Bind(c.unbound ? nullptr : fake_compress, nullptr);
    // The last output that the whole container gives, when it is not the full output.
    const size_t reachable = c.unbound     ? container.group_starts[0]
                             : c.mark != 0 ? container.stream_starts[1][2]
                                           : container.expected.size();
    for (size_t cut = 0; cut < container.bytes.size(); cut++) {
      for (int32_t n : lzlift_test::PROCESSOR_COUNTS) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut << ", " << n << " processors");
        const DecodeResult r = run_decode(container.bytes.substr(0, cut), n);
        ASSERT_NE(r.error, "");
        ASSERT_EQ(r.out, container.expected.substr(0, r.out.size()));
        ASSERT_GE(r.out.size(), std::min(reachable, container.output_of_blocks_within(cut)));
      }
    }
  }
}

// An output that takes ALimit bytes and then refuses every write, as a closed pipe does.
class LimitedOutput : public TMemoryStream {
 public:
  explicit LimitedOutput(int64_t ALimit) : FLimit(ALimit) {}
  int32_t Write(const void* Buffer, int32_t Count) override {
    const int64_t room = FLimit - GetSize();
    if (room <= 0) return 0;
    return TMemoryStream::Write(Buffer, static_cast<int32_t>(std::min<int64_t>(Count, room)));
  }

 private:
  int64_t FLimit;
};

TEST_F(DecodeTest, AFailedWriteStopsTheRun) {
  const Container container = two_groups();
  for (size_t limit = 0; limit < container.expected.size(); limit++) {
    for (int32_t n : lzlift_test::PROCESSOR_COUNTS) {
      SCOPED_TRACE(testing::Message()
                   << "output refused after " << limit << " bytes, " << n << " processors");
      LimitedOutput output(static_cast<int64_t>(limit));
      const DecodeResult r = run_decode(container.bytes, n, &output);
      ASSERT_EQ(r.error, "Stream write error");
      const Bytes written = stream_bytes(output);
      ASSERT_EQ(written, container.expected.substr(0, limit));
    }
  }
}

// A group whose sizes and total disagree would leave the workers waiting for bytes that never come or
// reading outside the group buffer. It is refused as soon as its headers are read: the data after them
// is never asked for, so a started reader would have reported a read failure instead.
TEST_F(DecodeTest, InconsistentGroupHeadersAreMalformed) {
  struct Case {
    const char* name;
    std::vector<int32_t> sizes;
    int64_t total;
  };
  const std::vector<Case> cases = {
      {"a size of 0", {10, 0, 5}, 15},
      {"a negative size", {10, -1}, 9},
      {"a total above the sum", {10, 20}, 31},
      {"a total below the sum", {10, 20}, 29},
      {"a negative total", {10}, -10},
      {"a total of 2^31", {1}, int64_t{1} << 31},
      {"a total whose low 32 bits are the sum", {10}, (int64_t{1} << 32) + 10},
      {"sizes whose sum passes 2^31 - 1", {INT32_MAX, 1}, int64_t{1} << 31},
      {"sizes whose 32-bit sum wraps to the total", {INT32_MAX, INT32_MAX, 2}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes container;
    container += le32(RAW_BLOCK_COUNT);
    container += le32(3);
    container += "raw";
    container += le32(static_cast<int32_t>(c.sizes.size()));
    for (int32_t size : c.sizes) {
      container.push_back(COMPRESS_LEVEL);
      container += le32(size);
    }
    container += le64(c.total);
    for (int32_t n : lzlift_test::PROCESSOR_COUNTS) {
      g_compress_calls = 0;
      const DecodeResult r = run_decode(container, n);
      EXPECT_NE(r.error.find("Malformed stream group 1"), std::string::npos) << r.error;
      EXPECT_EQ(r.out, "raw");
      EXPECT_EQ(g_compress_calls.load(), 0);
    }
  }
}

// An option value that names no codec and level fails the run before any stream is rebuilt, naming
// the stream: a container of a later version, or damaged.
TEST_F(DecodeTest, UnknownOptionValuesFailNamingTheStream) {
  for (int value : {10, 15, 26, 43, 58, 64, 127, 128, 251}) {
    SCOPED_TRACE(value);
    Bytes container = le32(RAW_BLOCK_COUNT) + le32(3) + "raw" + le32(2);
    container.push_back(COMPRESS_LEVEL);
    container += le32(10);
    container.push_back(static_cast<char>(value));
    container += le32(10) + le64(20) + text(20, 'x');
    g_compress_calls = 0;
    const DecodeResult r = run_decode(container, 2);
    EXPECT_EQ(r.error, "Unknown option value " + std::to_string(value) +
                           " of stream 1 of stream group 1: no codec and level of this program's");
    EXPECT_EQ(r.out, "raw");
    EXPECT_EQ(g_compress_calls.load(), 0);
  }
}

class StatsObserver : public TDecodeObserver {
 public:
  void OnStats(const TDecodeStats& AStats) override { stats = AStats; }
  TDecodeStats stats;
};

// Decode of AContainer with AProcessors workers within ABudget bytes (0: the default); the run's stats
// in AStats.
// An input that opens the gate when a read reaches offset AOpenAt (its end by default).
class ReachOpeningInput : public TMemoryStream {
 public:
  explicit ReachOpeningInput(size_t AOpenAt) : FOpenAt(static_cast<int64_t>(AOpenAt)) {}
  int32_t Read(void* Buffer, int32_t Count) override {
    const int32_t n = TMemoryStream::Read(Buffer, Count);
    if (GetPosition() >= std::min(FOpenAt, GetSize())) g_gate.open();
    return n;
  }

 private:
  const int64_t FOpenAt;
};

DecodeResult run_decode_within(const Bytes& AContainer, int32_t AProcessors, int64_t ABudget,
                               TDecodeStats& AStats, size_t AOpenAt = SIZE_MAX) {
  ReachOpeningInput input(AOpenAt);
  load_stream(input, AContainer);
  TMemoryStream output;
  StatsObserver observer;
  DecodeResult result;
  try {
    Decode(input, output, AProcessors, &observer, TDecodeLimits{ABudget});
  } catch (const EStreamError& failure) {
    result.error = failure.what();
  }
  result.out = stream_bytes(output);
  AStats = observer.stats;
  return result;
}

// ASize bytes (even, at least 6) that the compressor rebuilds to exactly as many: a run of 6 and then
// runs of 2.
Bytes rebuilding_to_their_size(std::mt19937& ARandom, size_t ASize) {
  Bytes out(6, 'a');
  while (out.size() < ASize) out.append(2, static_cast<char>(out.back() + 1 + ARandom() % 100));
  return out;
}

// Six groups of twenty 10,000-byte streams, which rebuild to as many bytes; the rebuild of group 1's
// first stream is held until the reader has read as far as the budget lets it while group 1 waits.
// What is held (the streams, the gaps, each group's records and the workers' buffers: twice a stream
// to rebuild into and a copy of the rebuilt bytes each) stays within the budget, and the reader goes
// on as far as the budget allows: to the end when every group fits, into the group that does not fit
// otherwise. A group larger than the budget is read once everything before it is written, and
// decodes alone. The hold ends on that read, never on a timer: a slow machine only makes it longer.
TEST_F(DecodeTest, TheMemoryBudgetBoundsWhatIsInFlight) {
  constexpr int64_t STREAM = 10000;
  constexpr int64_t STREAMS = 20;
  std::mt19937 random(23);
  Container container;
  for (int g = 0; g < 6; g++) {
    std::vector<TestStream> streams;
    std::vector<Gap> gaps;
    for (int i = 0; i < STREAMS; i++) {
      Bytes decoded = rebuilding_to_their_size(random, STREAM);
      if (g == 0 && i == 0) decoded.replace(0, 6, 6, static_cast<char>(GATE_MARK));
      streams.push_back(stream(decoded));
      gaps.push_back(gap(Bytes(100, static_cast<char>('a' + g))));
    }
    gaps.push_back(gap(Bytes(100, 'z')));
    container.group(streams, gaps);
  }
  container.end();
  constexpr int64_t GROUP = STREAMS * STREAM + (STREAMS + 1) * 100;
  constexpr int64_t BOOKKEEPING = 4096;  // more than a group's records take
  struct Case {
    const char* name;
    int64_t groups_budget;  // the budget beyond the workers' buffers, in bytes
    bool reads_to_the_end;  // while group 1 waits
    int64_t read_ahead;     // the fewest bytes the reader holds then
    size_t open_at;         // the input offset that the reader reaches then
  };
  const size_t end = container.bytes.size();
  // The groups before the last one read are whole: so many bytes into its stream data.
  const auto into_group = [&](size_t AGroup, int64_t ARead) {
    return container.group_data[AGroup] + static_cast<size_t>(ARead - static_cast<int64_t>(AGroup) * GROUP);
  };
  const std::vector<Case> cases = {
      {"every group fits", 6 * (GROUP + BOOKKEEPING), true, 6 * GROUP, end},
      {"two and a half groups fit", 5 * GROUP / 2, false, 5 * GROUP / 2 - STREAM - BOOKKEEPING,
       into_group(2, 5 * GROUP / 2 - STREAM - BOOKKEEPING)},
      {"a group is larger than the budget", GROUP / 2, false, GROUP, container.block_ends[0].first},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int32_t n : lzlift_test::PROCESSOR_COUNTS) {
      SCOPED_TRACE(testing::Message() << n << " processors");
      const int64_t buffers = n * 3 * STREAM;
      const int64_t budget = c.groups_budget + buffers;
      g_gate.arm();
      TDecodeStats stats;
      const DecodeResult r = run_decode_within(container.bytes, n, budget, stats, c.open_at);
      g_gate.disarm();
      EXPECT_EQ(r.error, "");
      EXPECT_TRUE(r.out == container.expected) << "output of " << r.out.size() << " bytes";
      EXPECT_TRUE(g_gate.held_until_opened())
          << "the reader did not reach offset " << c.open_at << " while group 1 waited";
      EXPECT_EQ(stats.MemoryBudget, budget);
      // Once rebuilt, the streams of a group hold far fewer bytes: then more groups fit.
      if (c.reads_to_the_end) {
        EXPECT_EQ(stats.GroupsInFlightPeak, 6);
      }
      // A group larger than the budget is held alone, with the buffers of the workers.
      EXPECT_LE(stats.HeldPeak, std::max(budget, GROUP + BOOKKEEPING + buffers));
      EXPECT_GE(stats.HeldPeak, c.read_ahead);
    }
  }
  TDecodeStats stats;
  run_decode_within(container.bytes, 2, 0, stats);
  EXPECT_EQ(stats.MemoryBudget,
            DefaultMemoryBudget(2 * static_cast<int64_t>(TTask::STACK_SIZE) + PROCESS_BASE_BYTES));
}

// AddressSanitizer keeps a resident shadow of every allocation, even of memory never touched, so
// resident memory says nothing about the program under it.
constexpr bool MEMORY_MEASURABLE = !UNDER_ADDRESS_SANITIZER;

// Starts a new measure of the process's peak resident memory (Linux).
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }
// The peak resident memory since the last reset, in KiB; -1 where it cannot be had.
int64_t peak_memory_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  return -1;
}

// Counts and totals that the input does not back up: a count of 2^31 - 1 with nothing or only a few
// headers after it, and one record of almost 2 GiB with a few bytes of data. Each fails at once, and
// the process takes no more than a few MiB for it.
TEST_F(DecodeTest, AbsurdCountsFailFastWithLittleMemory) {
  Bytes few_headers;
  few_headers += le32(INT32_MAX);
  for (int i = 0; i < 3; i++) {
    few_headers.push_back(COMPRESS_LEVEL);
    few_headers += le32(1000);
  }
  Bytes huge_record;
  huge_record += le32(1);
  huge_record.push_back(COMPRESS_LEVEL);
  huge_record += le32(INT32_MAX);
  huge_record += le64(INT32_MAX);
  huge_record += "only a few bytes of data";
  Bytes bare_count;
  bare_count += le32(INT32_MAX);
  for (const Bytes& container : {bare_count, few_headers, huge_record}) {
    for (int32_t n : lzlift_test::PROCESSOR_COUNTS) {
      reset_peak_memory();
      const int64_t before = peak_memory_kib();
      const DecodeResult r = run_decode(container, n);
      EXPECT_EQ(r.error, "Truncated container: the input ends inside block 1 (stream group 1)");
      EXPECT_EQ(r.out, "");
      if (MEMORY_MEASURABLE && before >= 0) {
        EXPECT_LT(peak_memory_kib() - before, 16 * 1024) << "KiB more at the peak";
      }
    }
  }
}

}  // namespace
