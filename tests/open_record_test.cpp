// open_record_test.cpp - what decode says of the start of what it reads: a damaged open record is a
// damaged container in both check versions, whichever byte of it is damaged and however; input that
// is no container at all says so before it names any block.
#include <zlib.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/codec_fixture.h"
#include "support/codec_test_fixture.h"
#include "support/harness.h"
#include "support/process.h"
#include "support/test_data.h"

namespace {

constexpr auto& text = lzlift_test::text_without_block_starts;

uint32_t zlib_crc(const std::string& AData) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(AData.data()), static_cast<uInt>(AData.size())));
}

std::string record(uint32_t APayload, uint8_t ATag) {
  return le32(0) + std::string{static_cast<char>(APayload), static_cast<char>(APayload >> 8),
                               static_cast<char>(APayload >> 16), static_cast<char>(ATag)};
}

// One block of a container: its bytes and the input bytes it stands for.
struct Block {
  std::string bytes, stood_for;
};
Block raw(const std::string& AData) {
  return {le32(0) + le32(static_cast<int32_t>(AData.size())) + AData, AData};
}
Block group(const std::string& ADecoded, const std::string& AGap0, const std::string& AGap1) {
  const auto size = static_cast<int32_t>(ADecoded.size());
  return {le32(1) + '\x08' + le32(size) + le64(size) + ADecoded + le32(static_cast<int32_t>(AGap0.size())) +
              AGap0 + le32(static_cast<int32_t>(AGap1.size())) + AGap1,
          AGap0 + make_stream(ADecoded) + AGap1};
}

// The container of ABlocks with check version AVersion: in version 2 each check covers the input from
// its start, and a last record stands before the close; in version 1 each check covers its block.
std::string container(const std::vector<Block>& ABlocks, uint32_t AVersion) {
  std::string out = record(AVersion, 0xCF), input;
  uint32_t crc = 0;
  for (const Block& block : ABlocks) {
    input += block.stood_for;
    crc = zlib_crc(AVersion == 2 ? input : block.stood_for);
    const auto b = [crc](int i) { return static_cast<uint32_t>(static_cast<uint8_t>(crc >> (8 * i))); };
    out += block.bytes + record(crc & 0xFFFFFF, 0xC3) +
           record(b(3) | (b(0) ^ b(2)) << 8 | (b(1) ^ b(3)) << 16, 0xC8);
  }
  if (AVersion == 2) out += record(crc & 0xFFFFFF, 0xC6);
  return out + record(static_cast<uint32_t>(ABlocks.size()), 0xC5) + le32(-1);
}

class OpenRecord : public StandinFixture {};

// A damaged open record used to pass as something else: its version byte turned 2 into 1 (or 1 into
// 2) blamed the codec library ("The restored bytes of block 2 ... differ"), a tag byte changed to
// another with its top bit made a version-1 container decode with exit 0 and the damage unsaid, and
// a tag byte without its top bit read as a raw block. Every value of every one of its eight bytes.
TEST_F(OpenRecord, EveryDamageOfItIsADamagedContainerInBothVersions) {
  const Block a = raw(text(700, 1)), g = group(text(3000, 2), text(40, 3), text(50, 4)),
              b = raw(text(300, 5));
  const std::vector<std::vector<Block>> layouts = {{a, g, b}, {g, b}, {a}};
  for (const uint32_t version : {2u, 1u}) {
    // The last one: the open record of the second of two joined containers.
    for (size_t l = 0; l <= layouts.size(); l++) {
      const std::string first = l < layouts.size() ? "" : container({b}, version);
      const std::string whole = first + container(layouts[l % layouts.size()], version);
      const DecodeOutcome sound = decode_bytes(whole, 1);
      ASSERT_TRUE(sound.succeeded) << sound.error;
      for (size_t at = first.size(); at < first.size() + 8; at++) {
        for (int value = 0; value < 256; value++) {
          if (static_cast<uint8_t>(whole[at]) == value) continue;
          std::string bad = whole;
          bad[at] = static_cast<char>(value);
          const DecodeOutcome decoded = decode_bytes(bad, 1);
          ASSERT_EQ(decoded.error.rfind("Damaged container: ", 0), 0u)
              << "version " << version << ", layout " << l << ", byte " << at << " = " << value << ": "
              << (decoded.succeeded ? "succeeded" : decoded.error);
        }
      }
    }
  }
}

// The same through the program: one line, exit 217.
TEST(OpenRecordCli, ADamagedVersionByteIsADamagedContainer) {
  bind_standin();
  const std::string whole = container({raw(text(700, 1)), group(text(3000, 2), text(40, 3), text(50, 4))}, 2);
  unbind_codec();
  std::string bad = whole;
  bad[4] = 1;
  const ProcessResult r = run_process({program_path("lzlift"), "d"}, {.input = bad});
  EXPECT_EQ(r.exit_code, 217);
  EXPECT_EQ(
      r.err,
      "lzlift: Damaged container: the check record before the first block (the open record) is damaged\n");
}

// A text file read as a container named a stream group ("Malformed stream group 1: its sizes add up
// to 2^31 bytes or more"), and a program binary too ("stream 1 of stream group 1 has a size of 0"),
// where what happened is that the input is not a container.
TEST(NotAContainer, TextProgramsAndRandomBytesSaySoBeforeAnyGroup) {
  std::string program;
  {
    std::ifstream file(program_path("lzlift"), std::ios::binary);
    program.assign(std::istreambuf_iterator<char>(file), {});
  }
  ASSERT_GT(program.size(), 4096u);
  std::vector<std::pair<std::string, std::string>> inputs = {
      {"a text file", "root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"},
      {"a script", "#!/bin/sh\nexec lzlift d\n"},
      {"a program", program},
  };
  std::mt19937_64 rng(41);
  for (int k = 0; k < 40; k++) {
    std::string bytes(1 + rng() % 5000, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    inputs.emplace_back("random bytes, seed 41, draw " + std::to_string(k), bytes);
  }
  for (const auto& [name, input] : inputs) {
    SCOPED_TRACE(name);
    const DecodeOutcome decoded = decode_bytes(input, 1);
    EXPECT_EQ(decoded.error.rfind("The input is not a container: ", 0), 0u) << decoded.error;
    EXPECT_EQ(decoded.out, "");
  }
}

}  // namespace
