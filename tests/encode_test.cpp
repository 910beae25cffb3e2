// encode_test.cpp - the encode pipeline in process: exact containers for the layouts that matter,
// which candidates are kept, the carry-over between windows and the grouping rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "buffers/stream.h"
#include "container/container_format.h"
#include "encoder/encode.h"
#include "encoder/window_writer.h"
#include "support/codec_fixture.h"
#include "support/codec_test_fixture.h"
#include "support/container_oracle.h"
#include "support/encode_fixture.h"
#include "support/encode_reports.h"
#include "support/harness.h"
#include "support/processor_counts.h"
#include "support/test_data.h"

namespace {

// Text-like bytes that compress well; never holds a byte that can start a block.
constexpr auto& text = lzlift_test::text_without_block_starts;

// Filler that holds no stream.
std::string filler(size_t size, char c = 'x') { return std::string(size, c); }

// The container without its check records, which container_checks_test.cpp tests.
std::string encode(const std::string& input, int32_t processors = 4, TEncodeObserver* observer = nullptr) {
  return without_check_records(encode_bytes(input, processors, observer));
}

struct Group {
  std::vector<std::string> decoded;
  std::vector<std::string> gaps;  // decoded.size() + 1
};

// AOptions: the streams' option bytes, level 8 for every stream when empty.
std::string group_bytes(const Group& g, const std::vector<int8_t>& AOptions = {}) {
  std::string s = le32(static_cast<int32_t>(g.decoded.size()));
  int64_t total = 0;
  for (size_t i = 0; i < g.decoded.size(); i++) {
    const std::string& d = g.decoded[i];
    s += static_cast<char>(AOptions.empty() ? 8 : AOptions[i]);
    s += le32(static_cast<int32_t>(d.size()));
    total += static_cast<int64_t>(d.size());
  }
  s += le64(total);
  for (const auto& d : g.decoded) s += d;
  for (const auto& gap : g.gaps) s += le32(static_cast<int32_t>(gap.size())) + gap;
  return s;
}

using container_parts::raw_block;
const std::string END = le32(-1);

class EncodeTest : public StandinFixture {};

TEST_F(EncodeTest, OneStreamBetweenTwoGaps) {
  const std::string decoded = text(1000, 1);
  const std::string stream = make_stream(decoded);
  ASSERT_LT(stream.size(), decoded.size());
  const std::string input = filler(10) + stream + filler(90, 'y');
  EXPECT_EQ(encode(input), group_bytes({{decoded}, {filler(10), filler(90, 'y')}}) + END);
}

TEST_F(EncodeTest, InputWithoutStreamsIsOneRawBlockPerWindow) {
  EXPECT_EQ(encode(""), END);
  EXPECT_EQ(encode(filler(20)), raw_block(filler(20)) + END);
}

TEST_F(EncodeTest, StreamsAtTheStartAdjacentAndMadeOtherwise) {
  const std::string d1 = text(5000, 2), d2 = text(300000, 3), d3 = text(4000, 4), d4 = text(70000, 5);
  const std::string s1 = make_stream(d1), s2 = make_stream(d2, 8, 4), s3 = make_foreign_stream(d3),
                    s4 = make_stream(d4);
  ASSERT_NE(s2, make_stream(d2)) << "a stream made at level 4 must differ from level 8's";
  ASSERT_NE(s3, make_stream(d3)) << "a stream made with other options must differ from the fixed ones'";
  const std::string middle = filler(100) + s3 + filler(50, 'z');
  const std::string input = s1 + s2 + middle + s4 + filler(7);
  // The level-4 stream is kept with its level; the one made with other options is reproduced by no
  // level, so its bytes go out unchanged inside the gap.
  EXPECT_EQ(encode(input), group_bytes({{d1, d2, d4}, {"", "", middle, filler(7)}}, {8, 4, 8}) + END);
}

TEST_F(EncodeTest, WhatBecomesOfEachKindOfCandidate) {
  struct Case {
    int32_t codec;
    int32_t level;
    TCandidateOutcome expected;
    bool foreign = false;  // made with other option values
  };
  const std::vector<Case> cases = {
      {8, 8, TCandidateOutcome::Kept},
      {8, 4, TCandidateOutcome::Kept},
      {8, 9, TCandidateOutcome::Kept},
      {8, -2, TCandidateOutcome::Kept},
      {8, 8, TCandidateOutcome::Unverified, true},
      // Classes 2 and 3 are kept with their codecs (option values 16 x k + (level & 15)).
      {9, 8, TCandidateOutcome::Kept},
      {11, 8, TCandidateOutcome::Kept},
      {13, 8, TCandidateOutcome::Kept},
      // Class 0 is a candidate: decoded, then not reproduced by codec 8 (the stand-in's type 2 is its own).
      {30, 8, TCandidateOutcome::Unverified},
      {8, 0, TCandidateOutcome::NotLarger},
  };
  for (const auto& c : cases) {
    const std::string decoded = text(200000, static_cast<uint32_t>(c.codec * 10 + c.level));
    const std::string stream =
        c.foreign ? make_foreign_stream(decoded) : make_stream(decoded, c.codec, c.level);
    const std::string input = filler(33) + stream + filler(33);
    TReportsSeen seen;
    const std::string container = encode(input, 2, &seen);
    // A candidate that is not kept is not jumped over, so positions inside it may be reported too.
    ASSERT_GE(seen.Reports.size(), 1u) << "codec " << c.codec << " level " << c.level;
    const TCandidateReport& r = seen.Reports[0];
    for (const auto& other : seen.Reports) {
      if (other.Offset == 33) continue;
      EXPECT_NE(static_cast<int>(other.Outcome), static_cast<int>(TCandidateOutcome::Kept));
    }
    EXPECT_EQ(r.Offset, 33);
    EXPECT_EQ(r.Compressed, static_cast<int32_t>(stream.size()));
    EXPECT_EQ(static_cast<int>(r.Outcome), static_cast<int>(c.expected))
        << "codec " << c.codec << " level " << c.level;
    if (c.expected == TCandidateOutcome::Kept) {
      const int32_t k = c.codec == 9 ? 1 : c.codec == 11 ? 2 : c.codec == 13 ? 3 : 0;
      const int32_t option = k == 0 ? c.level : 16 * k + (c.level & 15);
      EXPECT_EQ(r.Level, option);
      EXPECT_EQ(container,
                group_bytes({{decoded}, {filler(33), filler(33)}}, {static_cast<int8_t>(option)}) + END);
    } else {
      EXPECT_EQ(container, raw_block(input) + END) << "codec " << c.codec << " level " << c.level;
    }
    if (c.expected == TCandidateOutcome::Kept || c.expected == TCandidateOutcome::Unverified) {
      EXPECT_EQ(r.Decoded, 200000);
    }
  }
}

TEST_F(EncodeTest, ContainerDoesNotDependOnTheNumberOfProcessors) {
  std::string input;
  for (uint32_t i = 0; i < 40; i++)
    input += filler(i * 37) + make_stream(text(20000 + i * 1000, i), 8, i % 5 == 0 ? 6 : 8);
  const std::string one = encode(input, 1);
  EXPECT_NE(one, raw_block(input) + END);
  for (int32_t processors : lzlift_test::SEVERAL_PROCESSORS)
    EXPECT_EQ(encode(input, processors), one) << processors << " processors";
}

TEST_F(EncodeTest, WithoutALibraryEverythingGoesOutRaw) {
  unbind_codec();
  const std::string input = filler(10) + make_stream(text(50000, 9)) + filler(10);
  EXPECT_EQ(encode(input), raw_block(input) + END);
}

TEST_F(EncodeTest, InputOfExactlyOneWindow) {
  const std::string decoded = text(100000, 11);
  const std::string stream = make_stream(decoded);
  const std::string input =
      filler(1000) + stream + filler(static_cast<size_t>(CHUNKSIZE) - 1000 - stream.size());
  ASSERT_EQ(input.size(), static_cast<size_t>(CHUNKSIZE));
  EXPECT_EQ(encode(input),
            group_bytes({{decoded}, {filler(1000), input.substr(1000 + stream.size())}}) + END);
}

// A stream that starts 100 bytes before the end of a window runs on into the next one: the window's
// last gap is empty, the next window starts after the bytes the stream covers, and a candidate that
// starts among those bytes is dropped.
TEST_F(EncodeTest, StreamAcrossAWindowEdgeIsCarriedOver) {
  // The stream's last block does not compress, so its bytes - with a whole small stream among them -
  // stand unchanged at the stream's end, where they fall into the next window.
  const std::string inner_decoded = text(3000, 12);
  const std::string inner = make_stream(inner_decoded);
  const std::string tail = lzlift_test::noise(40000, 5);
  const std::string decoded = text(262144, 13) + tail.substr(0, 300) + inner + tail.substr(300);
  const std::string stream = make_stream(decoded);
  const size_t inner_at = stream.find(inner);
  ASSERT_NE(inner_at, std::string::npos) << "the stand-in did not store the last block as it stands";
  ASSERT_GT(inner_at, 100u);

  const size_t start = static_cast<size_t>(CHUNKSIZE) - 100;
  const std::string input =
      filler(start) + stream + filler(2 * static_cast<size_t>(CHUNKSIZE) - start - stream.size(), 'w');
  const size_t carried = start + stream.size() - static_cast<size_t>(CHUNKSIZE);
  TReportsSeen seen;
  const std::string container = encode(input, 3, &seen);
  const std::string expected = group_bytes({{decoded}, {filler(start), ""}}) +
                               raw_block(input.substr(static_cast<size_t>(CHUNKSIZE) + carried)) + END;
  EXPECT_TRUE(container == expected) << "container differs";
  std::map<int64_t, TCandidateOutcome> outcome;
  for (const auto& r : seen.Reports) outcome[r.Offset] = r.Outcome;
  EXPECT_EQ(static_cast<int>(outcome[static_cast<int64_t>(start)]),
            static_cast<int>(TCandidateOutcome::Kept));
  EXPECT_EQ(static_cast<int>(outcome[static_cast<int64_t>(start + inner_at)]),
            static_cast<int>(TCandidateOutcome::Overlapped));
}

TEST(EncodeGrouping, GroupsStayWithinTheDecodedSizeBound) {
  constexpr uint32_t MiB = 1 << 20;
  struct Case {
    std::vector<uint32_t> sizes;
    std::vector<int32_t> ends;
  };
  const std::vector<Case> cases = {
      {{200 * MiB, 100 * MiB, 10 * MiB}, {1, 3}},
      {{300 * MiB, 1 * MiB}, {1, 2}},
      {{256 * MiB, 1}, {1, 2}},
      {{1, 256 * MiB - 1, 1}, {2, 3}},
      {{5, 6, 7}, {3}},
      {{1, 300 * MiB, 2}, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    std::vector<int32_t> ends;
    for (int32_t a = 0; a < static_cast<int32_t>(c.sizes.size());) ends.push_back(a = GroupEnd(c.sizes, a));
    EXPECT_EQ(ends, c.ends);
  }
}

}  // namespace
