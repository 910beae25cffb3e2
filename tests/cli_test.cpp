// cli_test.cpp - the program run as a user runs it: the argument table, exit codes, closed pipes and
// the raw container path end to end.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/codec_fixture.h"
#include "support/process.h"

namespace {

std::string lzlift() { return program_path("lzlift"); }

std::string random_bytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(Cli, ArgumentsOtherThanOneModeDoNothing) {
  const std::vector<std::vector<std::string>> cases = {{},         {"E"}, {"D"}, {"e", "d"},
                                                       {"e", "e"}, {"x"}, {""},  {"ed"}};
  for (const auto& extra : cases) {
    std::vector<std::string> argv = {lzlift()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ProcessResult r = run_process(argv, {.input = "some input that must stay unread"});
    EXPECT_EQ(r.exit_code, 0) << argv.size();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

TEST(Cli, EncodeOfEmptyInputIsTheEndMarker) {
  ProcessResult r = run_process({lzlift(), "e"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, std::string(4, '\xFF'));
  EXPECT_EQ(r.err, "");
}

TEST(Cli, DecodeOfEmptyInputFails) {
  ProcessResult r = run_process({lzlift(), "d"});
  EXPECT_EQ(r.exit_code, 217);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err, "");
}

TEST(Cli, ClosedOrAbandonedStdoutEndsWith217) {
  const std::string input = random_bytes(3 << 20, 7);
  for (const std::string mode : {"e", "d"}) {
    std::string feed =
        mode == "e" ? input : le32(0) + le32(static_cast<int32_t>(input.size())) + input + le32(-1);
    ProcessResult closed = run_process({lzlift(), mode}, {.input = feed, .stdout_mode = StdoutMode::Closed});
    EXPECT_EQ(closed.exit_code, 217) << mode;
    EXPECT_EQ(closed.signal_number, 0) << mode;
    ProcessResult gone = run_process(
        {lzlift(), mode}, {.input = feed, .stdout_mode = StdoutMode::ReaderGoesAway, .stop_after = 1000});
    EXPECT_EQ(gone.exit_code, 217) << mode;
    EXPECT_EQ(gone.signal_number, 0) << mode;
  }
  ProcessResult empty = run_process({lzlift(), "e"}, {.stdout_mode = StdoutMode::Closed});
  EXPECT_EQ(empty.exit_code, 217);
}

TEST(Cli, InputWithoutStreamsGoesOutAsWindowSizedRawBlocks) {
  struct Case {
    size_t size;
    std::vector<int32_t> blocks;
  };
  const std::vector<Case> cases = {{20, {20}},
                                   {33554432, {33554432}},
                                   {33554433, {33554432, 1}},
                                   {70000000, {33554432, 33554432, 2891136}}};
  for (const auto& c : cases) {
    const std::string input = random_bytes(c.size, static_cast<uint32_t>(c.size));
    ProcessResult r = run_process({lzlift(), "e"}, {.input = input});
    ASSERT_EQ(r.exit_code, 0) << c.size;
    std::string expected;
    size_t offset = 0;
    for (int32_t length : c.blocks) {
      expected += le32(0) + le32(length) + input.substr(offset, static_cast<size_t>(length));
      offset += static_cast<size_t>(length);
    }
    expected += le32(-1);
    EXPECT_TRUE(r.out == expected) << "container differs for an input of " << c.size << " bytes";
  }
}

TEST(Cli, RandomInputsRoundTrip) {
  for (size_t size : {size_t{1}, size_t{4095}, size_t{65537}, size_t{1} << 22}) {
    const std::string input = random_bytes(size, static_cast<uint32_t>(size) * 31u);
    ProcessResult encoded = run_process({lzlift(), "e"}, {.input = input});
    ASSERT_EQ(encoded.exit_code, 0);
    ProcessResult decoded = run_process({lzlift(), "d"}, {.input = encoded.out});
    EXPECT_EQ(decoded.exit_code, 0) << decoded.err;
    EXPECT_TRUE(decoded.out == input) << "round trip differs at size " << size;
  }
}

TEST(Cli, CutContainerFailsAndWritesOnlyAPrefix) {
  const std::string input = random_bytes(300000, 99);
  // Two raw blocks, so that cuts fall inside counts, lengths and data of each.
  const std::string container = le32(0) + le32(100000) + input.substr(0, 100000) + le32(0) + le32(200000) +
                                input.substr(100000) + le32(-1);
  for (size_t cut :
       {size_t{0}, size_t{2}, size_t{4}, size_t{7}, size_t{8}, size_t{5000}, size_t{100008}, size_t{100010},
        size_t{100016}, size_t{250000}, container.size() - 4, container.size() - 1}) {
    ProcessResult r = run_process({lzlift(), "d"}, {.input = container.substr(0, cut)});
    EXPECT_EQ(r.exit_code, 217) << cut;
    EXPECT_NE(r.err, "") << cut;
    EXPECT_TRUE(input.compare(0, r.out.size(), r.out) == 0 && r.out.size() <= input.size())
        << "output is not a prefix of the input at cut " << cut;
  }
  ProcessResult whole = run_process({lzlift(), "d"}, {.input = container + "trailing bytes are never read"});
  EXPECT_EQ(whole.exit_code, 0);
  EXPECT_TRUE(whole.out == input);
}

}  // namespace
