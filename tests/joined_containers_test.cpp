// joined_containers_test.cpp - containers joined one after another (cat a.lzl b.lzl) decode to their
// inputs joined, as gzip members and zstd frames do; anything after an end marker that begins no
// container ends the run after the output before it. Decode used to stop at the first end marker
// and exit with 0: the containers after it were lost without a word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container/container_format.h"
#include "support/codec_fixture.h"
#include "support/codec_test_fixture.h"
#include "support/container_oracle.h"
#include "support/harness.h"
#include "support/process.h"
#include "support/processor_counts.h"
#include "support/test_data.h"

namespace {

constexpr auto& text = lzlift_test::text_without_block_starts;

class JoinedContainers : public StandinFixture {};

TEST_F(JoinedContainers, DecodeToTheInputsJoinedOrFailAfterThem) {
  // Two windows of raw bytes (two blocks), a window with a stream (one stream group), a short raw input.
  const std::vector<uint8_t> random =
      lzlift_test::make_data(lzlift_test::DataKind::random, CHUNKSIZE + 5000, 9);
  const std::string two_windows(random.begin(), random.end());
  const std::string with_stream = text(300, 1) + make_stream(text(20000, 2)) + text(300, 3);
  const std::string short_raw = text(20, 4);
  const std::string a = encode_bytes(two_windows, 2), b = encode_bytes(with_stream, 2),
                    c = encode_bytes(short_raw, 2), empty = encode_bytes("", 2);
  ASSERT_EQ(empty, le32(END_MARKER));
  ASSERT_NE(b.find(text(20000, 2)), std::string::npos) << "encode must replace the stream";
  // A container without check records, as encode wrote them before it had any.
  const std::string unchecked = le32(0) + le32(3) + "old" + le32(END_MARKER);
  const std::string bad_crc = [&] {
    std::string damaged = c;
    damaged[16] ^= 1;  // the first byte of the raw block's data
    return damaged;
  }();
  const std::string after_one = "What follows the end marker of container 1 is not a container: ";

  struct Case {
    const char* name;
    std::string input;
    std::string out;    // what decode writes, also before a failure
    std::string error;  // empty for success
  };
  const std::vector<Case> cases = {
      {"three containers", a + b + c, two_windows + with_stream + short_raw, ""},
      {"the same container twice", b + b, with_stream + with_stream, ""},
      {"empty containers before, between and after", empty + b + empty + empty + c + empty,
       with_stream + short_raw, ""},
      {"empty containers alone", empty + empty, "", ""},
      {"a container without checks, then one with", unchecked + c, "old" + short_raw, ""},
      // Blocks are counted on through the joined containers: the damaged raw block is the fourth.
      // The block's bytes are written before its check is compared.
      {"a damaged block in the third container", a + b + bad_crc,
       two_windows + with_stream + static_cast<char>(short_raw[0] ^ 1) + short_raw.substr(1),
       "The restored bytes of block 4 (raw block) differ from what encode read; a different codec library "
       "from "
       "the one encode used is the likely cause"},
      {"junk after the last", b + c + "junk", with_stream + short_raw,
       "What follows the end marker of container 2 is not a container: it begins with 6A 75 6E 6B, not with "
       "a "
       "container's open check record"},
      {"a container without checks after one with", c + unchecked, short_raw,
       after_one + "it begins with 00 00 00 00 03 00 00 00, not with a container's open check record"},
      {"the first half of an open record", c + le32(0), short_raw,
       after_one + "it begins with 00 00 00 00, not with a container's open check record"},
      {"a second container without its end marker", c + c.substr(0, c.size() - 4), short_raw + short_raw,
       "Truncated container: the input ends after block 2 (raw block), before the end marker"},
  };
  for (const Case& t : cases) {
    for (int32_t processors : lzlift_test::PROCESSOR_COUNTS) {
      SCOPED_TRACE(testing::Message() << t.name << ", " << processors << " processors");
      const DecodeOutcome r = decode_bytes(t.input, processors);
      EXPECT_EQ(r.error, t.error);
      EXPECT_TRUE(r.out == t.out) << "output of " << r.out.size() << " bytes, expected " << t.out.size();
    }
  }
}

// As a user joins them: encode archive by archive, cat the containers, one decode.
TEST(JoinedContainersCli, CatOfContainersDecodesToTheInputsJoined) {
  const std::string mksample = program_path("lzlift-mksample");
  std::string inputs, joined;
  for (const char* seed : {"1", "2", "3"}) {
    const ProcessResult sample = run_process({mksample, "--seed", seed, "--size", "700000", "--archive"});
    ASSERT_EQ(sample.exit_code, 0) << sample.err;
    const ProcessResult encoded = run_process({program_path("lzlift"), "e"}, {.input = sample.out});
    ASSERT_EQ(encoded.exit_code, 0) << encoded.err;
    inputs += sample.out;
    joined += encoded.out;
  }
  const ProcessResult decoded = run_process({program_path("lzlift"), "d"}, {.input = joined});
  EXPECT_EQ(decoded.exit_code, 0) << decoded.err;
  EXPECT_EQ(decoded.err, "");
  EXPECT_TRUE(decoded.out == inputs) << "the output is not the three inputs joined";
  const ProcessResult trailing = run_process({program_path("lzlift"), "d"}, {.input = joined + "garbage"});
  EXPECT_EQ(trailing.exit_code, 217);
  EXPECT_TRUE(trailing.out == inputs);
  EXPECT_EQ(trailing.err.rfind("lzlift: What follows the end marker of container 3 is not a container", 0),
            0u)
      << trailing.err;
}

}  // namespace
