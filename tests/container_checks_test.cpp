// container_checks_test.cpp - the check records: their bytes, decode's verification of every block
// against them, damaged and misplaced records, a different library at decode time, and every
// single-byte damage of a small container.
#include <zlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "container/container_format.h"
#include "container/container_writer.h"
#include "support/codec_fixture.h"
#include "support/codec_test_fixture.h"
#include "support/container_oracle.h"
#include "support/container_writing.h"
#include "support/harness.h"
#include "support/process.h"
#include "support/processor_counts.h"
#include "support/test_data.h"

namespace fs = std::filesystem;

namespace {

// Gaps of text stand next to streams: no byte of them may start a block.
constexpr auto& text = lzlift_test::text_without_block_starts;

uint32_t zlib_crc(const std::string& AData) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(AData.data()), static_cast<uInt>(AData.size())));
}

std::string record(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t tag) {
  return le32(0) + std::string{static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2),
                               static_cast<char>(tag)};
}
// Check version 1, as encode wrote it before: each check the CRC-32 of its block's input alone.
const std::string OPEN = record(1, 0, 0, 0xCF);
// Check version 2: each check the CRC-32 of the input from its start through the block.
const std::string OPEN2 = record(2, 0, 0, 0xCF);
std::string checks_of(uint32_t c) {
  const auto b = [c](int i) { return static_cast<uint8_t>(c >> (8 * i)); };
  return record(b(0), b(1), b(2), 0xC3) + record(b(3), b(0) ^ b(2), b(1) ^ b(3), 0xC8);
}
// The checks after a block of version 1, or of version 2 when AStoodFor is the input through it.
std::string checks(const std::string& AStoodFor) { return checks_of(zlib_crc(AStoodFor)); }
// Version 2's record before the close: the low payload of the last check, over the whole input.
std::string last(const std::string& AInput) {
  const uint32_t c = zlib_crc(AInput);
  return record(static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16), 0xC6);
}
std::string close(uint8_t ABlocks) { return record(ABlocks, 0, 0, 0xC5); }
const std::string END = le32(-1);

class ContainerChecks : public StandinFixture {};

TEST_F(ContainerChecks, EncodeWritesTheRecordsAroundEveryBlock) {
  EXPECT_EQ(encode_bytes("", 1), END) << "a container without blocks is the end marker alone";
  const std::string raw = text(20, 1);
  EXPECT_EQ(encode_bytes(raw, 1),
            OPEN2 + le32(0) + le32(20) + raw + checks(raw) + last(raw) + close(1) + END);
  // One stream between two gaps: the check covers the gaps and the stream's compressed bytes.
  const std::string decoded = text(5000, 2);
  const std::string input = text(10, 3) + make_stream(decoded) + text(90, 4);
  const std::string group = le32(1) + '\x08' + le32(5000) + le64(5000) + decoded + le32(10) +
                            input.substr(0, 10) + le32(90) + input.substr(input.size() - 90);
  for (int32_t processors : lzlift_test::PROCESSOR_COUNTS)
    EXPECT_EQ(encode_bytes(input, processors), OPEN2 + group + checks(input) + last(input) + close(1) + END)
        << processors;
  // Two blocks (a window of 32 MiB without streams, then the rest): the second check covers the input
  // from its start.
  const std::string big = text(CHUNKSIZE + 100, 5);
  const std::string first = big.substr(0, CHUNKSIZE), second = big.substr(CHUNKSIZE);
  EXPECT_TRUE(encode_bytes(big, 2) == OPEN2 + le32(0) + le32(CHUNKSIZE) + first + checks(first) + le32(0) +
                                          le32(100) + second + checks(big) + last(big) + close(2) + END);
}

// lzlift's containers hold nothing a plain reader of the format does not pass over.
TEST_F(ContainerChecks, APlainReaderRestoresLzliftsContainers) {
  std::string input;
  for (uint32_t k = 0; k < 6; k++)
    input += text(300 * k, 10 + k) + make_stream(text(20000 + 3000 * k, 20 + k));
  const std::string container = encode_bytes(input, 2);
  ASSERT_NE(without_check_records(container), container);
  std::string plain;
  EXPECT_TRUE(
      read_container_plainly(reinterpret_cast<const uint8_t*>(container.data()), container.size(), &plain));
  EXPECT_TRUE(plain == input);
  for (int32_t processors : lzlift_test::PROCESSOR_COUNTS) {
    const DecodeOutcome restored = decode_bytes(without_check_records(container), processors);
    EXPECT_TRUE(restored.succeeded) << restored.error;
    EXPECT_TRUE(restored.out == input) << "a container without checks decodes as before";
  }
}

// A raw block, then a group of two streams with gaps of every kind, written by the container writer.
struct Small {
  std::string input, container;
};
Small small_container() {
  const std::string raw = text(700, 30), gap0 = text(300, 31), gap2 = text(200, 32);
  const std::string d1 = text(1500, 33), d2 = text(900, 34);
  const std::string s1 = make_stream(d1), s2 = make_stream(d2);
  TMemoryStream out;
  TContainerWriter writer(out);
  const auto bytes = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
  const auto length = [](const std::string& s) { return static_cast<int32_t>(s.size()); };
  write_raw_block(writer, raw);
  const TGroupRecord records[] = {{8, length(d1)}, {8, length(d2)}};
  writer.GroupHeader(records);
  writer.DecodedData(bytes(d1), length(d1));
  writer.DecodedData(bytes(d2), length(d2));
  write_gap(writer, gap0);
  write_stood_for(writer, s1);
  write_gap(writer, "");
  write_stood_for(writer, s2);
  write_gap(writer, gap2);
  writer.EndGroup();
  writer.End();
  return {raw + gap0 + s1 + s2 + gap2, stream_bytes(out)};
}

// Every single-byte damage of the container either fails the run or restores exactly the input; a
// first block count made negative among them, which reads as the end marker of an empty container
// unless decode sees the open record behind it.
TEST_F(ContainerChecks, EverySingleByteDamageFailsOrRestoresTheInput) {
  const Small small = small_container();
  ASSERT_LT(small.container.size(), 6000u);
  for (int32_t processors : lzlift_test::PROCESSOR_COUNTS) {
    const DecodeOutcome whole = decode_bytes(small.container, processors);
    ASSERT_TRUE(whole.succeeded) << whole.error;
    ASSERT_TRUE(whole.out == small.input);
  }
  size_t failed = 0, runs = 0;
  for (size_t at = 0; at < small.container.size(); at++) {
    for (const uint8_t mask : {0xFF, 0x01, 0x80}) {
      std::string bad = small.container;
      bad[at] = static_cast<char>(bad[at] ^ mask);
      const int32_t processors = mask == 0xFF ? 3 : 1 + 2 * static_cast<int32_t>(at % 2);
      const DecodeOutcome decoded = decode_bytes(bad, processors);
      runs++;
      if (!decoded.succeeded) {
        failed++;
        EXPECT_FALSE(decoded.error.empty());
        continue;
      }
      EXPECT_TRUE(decoded.out == small.input) << "byte " << at << " ^ " << int{mask} << ", " << processors
                                              << " processors: other bytes with success";
    }
  }
  EXPECT_GT(failed, runs * 9 / 10) << "nearly every damage must be seen";
}

// A container of five blocks (three stream groups between raw blocks) taken apart at its blocks: the
// open record, each block with its two check records, and the records that end it.
struct Pieces {
  std::string input, open, tail;
  std::vector<std::string> bodies, checks;
  // The open record and the blocks in AOrder, each with its own checks, or (not AWithChecks) with the
  // checks of the block that stood at its place.
  std::string join(const std::vector<size_t>& AOrder, bool AWithChecks) const {
    std::string out = open;
    for (size_t k = 0; k < AOrder.size(); k++) out += bodies[AOrder[k]] + checks[AWithChecks ? AOrder[k] : k];
    return out;
  }
};
Pieces five_blocks() {
  TMemoryStream out;
  TContainerWriter writer(out);
  const auto bytes = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
  const auto length = [](const std::string& s) { return static_cast<int32_t>(s.size()); };
  Pieces p;
  std::vector<size_t> ends;
  for (uint32_t k = 0; k < 5; k++) {
    if (k % 2 == 0) {
      const std::string raw = text(400 + 50 * k, 60 + k);
      write_raw_block(writer, raw);
      p.input += raw;
    } else {
      const std::string d = text(3000 + 100 * k, 70 + k), gap0 = text(30 + k, 80 + k),
                        gap1 = text(40, 90 + k);
      const std::string stream = make_stream(d);
      const TGroupRecord records[] = {{8, length(d)}};
      writer.GroupHeader(records);
      writer.DecodedData(bytes(d), length(d));
      write_gap(writer, gap0);
      write_stood_for(writer, stream);
      write_gap(writer, gap1);
      writer.EndGroup();
      p.input += gap0 + stream + gap1;
    }
    ends.push_back(stream_bytes(out).size());
  }
  writer.End();
  const std::string whole = stream_bytes(out);
  p.open = whole.substr(0, 8);
  size_t at = 8;
  for (size_t end : ends) {
    p.bodies.push_back(whole.substr(at, end - 16 - at));
    p.checks.push_back(whole.substr(end - 16, 16));
    at = end;
  }
  p.tail = whole.substr(at);
  return p;
}

// Swapping two whole blocks with their check records, or duplicating or removing one and mending the
// close record's count, once restored other bytes with success: the checks covered each block alone.
// Now each check covers the input through its block, and the record before the close repeats the
// last one: every such edit, with or without the blocks' checks, ends the run.
TEST_F(ContainerChecks, NoSwapDuplicationOrRemovalOfBlocksIsSilent) {
  const Pieces p = five_blocks();
  const size_t n = p.bodies.size();
  std::vector<size_t> order(n);
  for (size_t k = 0; k < n; k++) order[k] = k;
  const std::string whole = p.join(order, true) + p.tail;
  ASSERT_EQ(whole.substr(0, 8), OPEN2);
  ASSERT_TRUE(decode_bytes(whole, 2).out == p.input);
  // The tail with the close record counting ABlocks.
  const auto tail = [&](size_t ABlocks) {
    return p.tail.substr(0, 8) + close(static_cast<uint8_t>(ABlocks)) + p.tail.substr(16);
  };
  struct Edit {
    std::string name, container;
  };
  std::vector<Edit> edits;
  for (bool with : {true, false}) {
    const std::string how = with ? " with its checks" : " without its checks";
    for (size_t i = 0; i < n; i++) {
      for (size_t j = i + 1; j < n; j++) {
        std::vector<size_t> swapped = order;
        std::swap(swapped[i], swapped[j]);
        edits.push_back(
            {"swap " + std::to_string(i) + "," + std::to_string(j) + how, p.join(swapped, with) + tail(n)});
      }
      std::vector<size_t> twice = order;
      twice.insert(twice.begin() + static_cast<std::ptrdiff_t>(i), i);
      std::string duplicated = p.join(twice, true);
      if (!with) {
        // The block's body again right after its checks, before the next block.
        std::string d = p.open;
        for (size_t k = 0; k < n; k++) {
          d += p.bodies[k] + p.checks[k];
          if (k == i) d += p.bodies[k];
        }
        duplicated = d;
      }
      edits.push_back({"duplicate " + std::to_string(i) + how, duplicated + tail(n + 1)});
      std::vector<size_t> without = order;
      without.erase(without.begin() + static_cast<std::ptrdiff_t>(i));
      std::string removed;
      if (with) {
        removed = p.join(without, true);
      } else {
        // Its body gone, its checks left where they stood.
        removed = p.open;
        for (size_t k = 0; k < n; k++) removed += (k == i ? "" : p.bodies[k]) + p.checks[k];
      }
      edits.push_back({"remove " + std::to_string(i) + how, removed + tail(n - 1)});
    }
  }
  ASSERT_EQ(edits.size(), 40u);
  for (const Edit& e : edits) {
    for (int32_t processors : lzlift_test::PROCESSOR_COUNTS) {
      const DecodeOutcome decoded = decode_bytes(e.container, processors);
      EXPECT_FALSE(decoded.succeeded)
          << e.name << ", " << processors
          << " processors: " << (decoded.out == p.input ? "the input" : "other bytes") << " with success";
      EXPECT_FALSE(decoded.error.empty()) << e.name;
    }
  }
}

// Containers whose check records are damaged, misplaced or missing: decode stops with the line that
// says so, having written the blocks before (and the block before the record, which was restored).
// Version 1's containers, which encode wrote before, and version 2's records of their own.
TEST_F(ContainerChecks, DamagedOrMisplacedRecordsEndTheRunWithALine) {
  const std::string a = text(50, 40), b = text(70, 41);
  const std::string blockA = le32(0) + le32(50) + a, blockB = le32(0) + le32(70) + b;
  const std::string good = OPEN + blockA + checks(a) + blockB + checks(b) + close(2) + END;
  ASSERT_TRUE(decode_bytes(good, 1).succeeded);
  std::string damaged = checks(a);
  damaged[13] ^= 0x01;  // a check byte of the second record
  struct Case {
    const char* name;
    std::string container;
    std::string error;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"a check whose own check bytes do not fit",
       OPEN + blockA + damaged + blockB + checks(b) + close(2) + END,
       "Damaged container: the check record after block 1 (raw block) is damaged", a},
      {"a check record before any block", OPEN + checks(a) + blockA + checks(a) + close(1) + END,
       "Damaged container: a check record stands before the first block, where none can", ""},
      {"two checks after one block", OPEN + blockA + checks(a) + checks(a) + close(1) + END,
       "Damaged container: a check record stands after block 1 (raw block), where none can", a},
      {"a block without its check", OPEN + blockA + blockB + checks(b) + close(2) + END,
       "Damaged container: block 1 (raw block) is not followed by its check record", a},
      {"the last block without its check", OPEN + blockA + checks(a) + blockB + close(2) + END,
       "Damaged container: block 2 (raw block) is not followed by its check record", a + b},
      {"the end without the closing record", OPEN + blockA + checks(a) + blockB + checks(b) + END,
       "Damaged container: it ends after block 2 (raw block) without its closing check record", a + b},
      {"a closing record that counts other blocks",
       OPEN + blockA + checks(a) + blockB + checks(b) + close(3) + END,
       "Damaged container: the check record after block 2 (raw block) (the closing record) is damaged",
       a + b},
      {"a block after the closing record", OPEN + blockA + checks(a) + close(1) + blockB + checks(b) + END,
       "Damaged container: a check record stands before the end marker: the closing record, where none can",
       a},
      {"a negative length that is no record",
       OPEN + blockA + checks(a) + le32(0) + le32(-5) + blockB + checks(b) + close(2) + END,
       "Damaged container: the check record after block 1 (raw block) is damaged", a},
      {"a first count made negative", le32(INT32_MIN) + OPEN.substr(4) + blockA + checks(a) + close(1) + END,
       "Damaged container: the check record before the first block (the open record) is damaged", ""},
      {"half a check", OPEN + blockA + checks(a).substr(0, 8) + blockB + checks(b) + close(2) + END,
       "Damaged container: the check record after block 1 (raw block) is damaged", a},
      {"a last record in version 1",
       OPEN + blockA + checks(a) + blockB + checks(b) + last(a + b) + close(2) + END,
       "Damaged container: the check record after block 2 (raw block) is damaged", a + b},
      {"version 2 without its last record",
       OPEN2 + blockA + checks(a) + blockB + checks(a + b) + close(2) + END,
       "Damaged container: the check record after block 2 (raw block) (the closing record) is damaged",
       a + b},
      {"version 2, a last record of another block",
       OPEN2 + blockA + checks(a) + blockB + checks(a + b) + last(a) + close(2) + END,
       "Damaged container: the check record after block 2 (raw block) (the last record) is damaged", a + b},
      {"version 2, a block after the last record",
       OPEN2 + blockA + checks(a) + last(a) + blockB + checks(a + b) + close(2) + END,
       "Damaged container: a check record stands after block 1 (raw block): a last record before further "
       "blocks, "
       "where none can",
       a},
      {"version 2, a first count made negative",
       le32(INT32_MIN) + OPEN2.substr(4) + blockA + checks(a) + last(a) + close(1) + END,
       "Damaged container: the check record before the first block (the open record) is damaged", ""},
  };
  for (const Case& c : cases) {
    for (int32_t processors : lzlift_test::PROCESSOR_COUNTS) {
      const DecodeOutcome decoded = decode_bytes(c.container, processors);
      EXPECT_FALSE(decoded.succeeded) << c.name;
      EXPECT_EQ(decoded.error, c.error) << c.name << ", " << processors << " processors";
      EXPECT_TRUE(decoded.out == c.out) << c.name << ", " << processors << " processors";
    }
  }
  // Restored bytes that differ from the check: the bytes stay written, the line names the block.
  std::string differ = good;
  differ[OPEN.size() + 8 + 10] ^= 0x20;
  const DecodeOutcome decoded = decode_bytes(differ, 3);
  EXPECT_EQ(
      decoded.error,
      "The restored bytes of block 1 (raw block) differ from what encode read; a different codec library "
      "from the one encode used is the likely cause");
  EXPECT_EQ(decoded.out.size(), a.size());
  const std::string good2 =
      OPEN2 + blockA + checks(a) + blockB + checks(a + b) + last(a + b) + close(2) + END;
  const DecodeOutcome restored2 = decode_bytes(good2, 3);
  EXPECT_TRUE(restored2.succeeded) << restored2.error;
  EXPECT_TRUE(restored2.out == a + b);
  // Without any check record a negative raw length copies nothing, as it always has.
  const DecodeOutcome foreign = decode_bytes(blockA + le32(0) + le32(-5) + blockB + END, 3);
  EXPECT_TRUE(foreign.succeeded) << foreign.error;
  EXPECT_TRUE(foreign.out == a + b);
}

// A second library beside the program, which the lookup prefers, that compresses otherwise: decode
// stops at the first group with the line that says so, instead of writing other bytes with success.
TEST(ContainerChecksCli, ADifferentLibraryAtDecodeTimeIsReported) {
  const std::string decoded = text(200000, 50);
  const std::string input = text(100, 51) + make_stream(decoded) + text(100, 52);
  const fs::path root = make_scratch_dir("swapped");
  const std::string program = (root / program_file_name("lzlift")).string();
  fs::copy_file(program_path("lzlift"), program);
  fs::copy_file(bin_path(library_file_name(7)), root / library_file_name(7));
  const ProcessResult encoded = run_process({program, "e"}, {.input = input});
  ASSERT_EQ(encoded.exit_code, 0) << encoded.err;
  ASSERT_EQ(without_check_records(encoded.out).substr(0, 4), le32(1))
      << "the stream should have been replaced";
  fs::copy_file(testlib_path("model"), root / library_file_name(6));
  const ProcessResult restored = run_process({program, "d"}, {.input = encoded.out});
  EXPECT_EQ(restored.exit_code, 217);
  EXPECT_EQ(
      restored.err,
      "lzlift: The restored bytes of block 1 (stream group 1) differ from what encode read; a different "
      "codec library from the one encode used is the likely cause\n");
  EXPECT_EQ(restored.out.substr(0, 100), input.substr(0, 100)) << "what was written stays written";
  fs::remove(root / library_file_name(6));
  const ProcessResult again = run_process({program, "d"}, {.input = encoded.out});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_TRUE(again.out == input);
  fs::remove_all(root);
}

}  // namespace
