// encode_fault_test.cpp - a library that faults: inside decompress the fault is contained on whichever
// worker it happens (the candidate fails, the run goes on); inside compress it ends the run with 217
// and one line, never with a signal. Real processes, on copies of the program beside the library.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/codec_fixture.h"
#include "support/process.h"
#include "support/test_data.h"

namespace {

namespace fs = std::filesystem;

using lzlift_test::text;

// Many streams, so that every worker sizes and verifies some.
std::string stream_rich_input(std::string* decoded_first) {
  return ::stream_rich_input(
      {.Count = 24, .FirstSize = 30000, .SizeStep = 7000, .GapBase = 100, .Tail = "end"}, decoded_first);
}

TEST(EncodeFaults, FaultsInDecompressOnTheWorkersFailTheirCandidatesOnly) {
  const std::string root = make_scratch_dir("encode-faults");
  std::string first;
  const std::string input = stream_rich_input(&first);
  const ProcessResult encoded = run_process({program_beside("faulting", root), "e"}, {.input = input});
  EXPECT_EQ(encoded.signal_number, 0);
  EXPECT_EQ(encoded.exit_code, 0) << encoded.err;
  EXPECT_EQ(encoded.err, "");
  // No candidate could be sized: the input goes out as it is, and comes back exactly.
  EXPECT_EQ(encoded.out.find(first), std::string::npos);
  const ProcessResult decoded = run_process({program_beside("standin", root), "d"}, {.input = encoded.out});
  EXPECT_EQ(decoded.exit_code, 0) << decoded.err;
  EXPECT_TRUE(decoded.out == input);
  fs::remove_all(root);
}

TEST(EncodeFaults, AFaultInCompressEndsTheRunWith217AndOneLine) {
  const std::string root = make_scratch_dir("encode-faults");
  std::string first;
  const std::string input = stream_rich_input(&first);
  const std::string faulting = program_beside("faultcompress", root);
  // Encode: its verification compresses.
  const ProcessResult encoded = run_process({faulting, "e"}, {.input = input});
  EXPECT_EQ(encoded.signal_number, 0);
  EXPECT_EQ(encoded.exit_code, 217);
  EXPECT_EQ(encoded.err, "lzlift: Fault inside the codec library while compressing\n");
  // Decode: its rebuild compresses.
  const ProcessResult good = run_process({program_beside("standin", root), "e"}, {.input = input});
  ASSERT_EQ(good.exit_code, 0);
  ASSERT_NE(good.out.find(first), std::string::npos) << "the container must hold streams to rebuild";
  const ProcessResult decoded = run_process({faulting, "d"}, {.input = good.out});
  EXPECT_EQ(decoded.signal_number, 0);
  EXPECT_EQ(decoded.exit_code, 217);
  EXPECT_EQ(decoded.err, "lzlift: Fault inside the codec library while compressing\n");
  EXPECT_TRUE(input.compare(0, decoded.out.size(), decoded.out) == 0) << "what was written is a prefix";
  fs::remove_all(root);
}

}  // namespace
