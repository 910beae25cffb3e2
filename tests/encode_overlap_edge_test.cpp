// encode_overlap_edge_test.cpp - candidates that start inside a recorded stream: within its window the
// scan jumps over them (they are never tested), and in the next window the rule that drops a candidate
// starting inside a kept stream carried over from the window before holds at its edges: one that
// begins on that stream's last byte is dropped, one that begins on the byte after it is kept. On every
// processor count.
#include <gtest/gtest.h>

#include <string>

#include "container/container_format.h"
#include "encoder/encode.h"
#include "support/codec_fixture.h"
#include "support/codec_test_fixture.h"
#include "support/container_oracle.h"
#include "support/encode_fixture.h"
#include "support/encode_reports.h"
#include "support/processor_counts.h"
#include "support/test_data.h"

namespace {

class EncodeOverlapEdge : public StandinFixture {};

TEST_F(EncodeOverlapEdge, ACandidateOnTheCarriedStreamsLastByteIsDroppedOneOnTheNextByteKept) {
  // C, a small stream that is kept wherever it stands alone.
  const std::string c_decoded = lzlift_test::text_without_block_starts(3000, 41);
  const std::string c = make_stream(c_decoded);
  // S, whose last block does not compress and so stands unchanged at its end: it ends with C's first
  // byte. S starts 100 bytes before the end of window 0 and runs on into window 1.
  const std::string s_decoded =
      lzlift_test::text_without_block_starts(262144, 42) + lzlift_test::noise(30000, 43) + c[0];
  const std::string s = make_stream(s_decoded);
  ASSERT_EQ(s.back(), c[0]) << "the stand-in did not store S's last block as it stands";
  const size_t start = static_cast<size_t>(CHUNKSIZE) - 100;
  const size_t s_end = start + s.size();
  const std::string before = std::string(start, 'x');

  struct Case {
    const char* name;
    size_t c_at;  // where C begins
    TCandidateOutcome outcome;
  };
  for (const Case& k : {Case{"C on S's last byte", s_end - 1, TCandidateOutcome::Overlapped},
                        Case{"C on the byte after S", s_end, TCandidateOutcome::Kept}}) {
    SCOPED_TRACE(k.name);
    const std::string input = before + s + c.substr(s_end - k.c_at) + std::string(5000, 'y');
    ASSERT_EQ(input.compare(k.c_at, c.size(), c), 0);
    const std::string after_c = input.substr(k.c_at + c.size());
    // Window 0 ends inside S: its group's last gap is empty. Window 1 starts after S's bytes: C, dropped,
    // stays in window 1's raw block; kept, it is window 1's group, with an empty first gap.
    const std::string expected =
        container_parts::one_stream_group(s_decoded, before, "") +
        (k.outcome == TCandidateOutcome::Kept ? container_parts::one_stream_group(c_decoded, "", after_c)
                                              : container_parts::raw_block(input.substr(s_end))) +
        container_parts::end();
    for (int32_t processors : lzlift_test::PROCESSOR_COUNTS) {
      SCOPED_TRACE(testing::Message() << processors << " processors");
      TReportsSeen seen;
      const std::string container = encode_string(input, processors, &seen);
      std::string restored;
      EXPECT_TRUE(read_container_plainly(reinterpret_cast<const uint8_t*>(container.data()), container.size(),
                                         &restored));
      EXPECT_TRUE(restored == input) << "the container restores another input";
      EXPECT_TRUE(without_check_records(container) == expected) << "not the layout of the rule";
      ASSERT_EQ(seen.At.count(static_cast<int64_t>(start)), 1u);
      EXPECT_EQ(seen.At[static_cast<int64_t>(start)].Outcome, TCandidateOutcome::Kept);
      ASSERT_EQ(seen.At.count(static_cast<int64_t>(k.c_at)), 1u) << "C was not found";
      EXPECT_EQ(seen.At[static_cast<int64_t>(k.c_at)].Outcome, k.outcome);
    }
  }
}

// A whole stream stands among the stored bytes at the end of a recorded one, in the same window: the
// scan jumps over the recorded stream, so the inner one is neither reported nor sized, and the
// container is the outer stream's group alone.
TEST_F(EncodeOverlapEdge, ACandidateInsideARecordedStreamOfItsWindowIsNeverTested) {
  const std::string inner = make_stream(lzlift_test::text_without_block_starts(3000, 44));
  const std::string decoded = lzlift_test::text_without_block_starts(262144, 45) +
                              lzlift_test::noise(300, 46) + inner + lzlift_test::noise(30000, 47);
  const std::string outer = make_stream(decoded);
  const size_t inner_at = outer.find(inner);
  ASSERT_NE(inner_at, std::string::npos) << "the stand-in did not store the last block as it stands";
  const std::string input = std::string(1000, 'x') + outer + std::string(700, 'y');
  const std::string expected =
      container_parts::one_stream_group(decoded, std::string(1000, 'x'), std::string(700, 'y')) +
      container_parts::end();
  for (int32_t processors : lzlift_test::PROCESSOR_COUNTS) {
    SCOPED_TRACE(testing::Message() << processors << " processors");
    TReportsSeen seen;
    EXPECT_TRUE(without_check_records(encode_string(input, processors, &seen)) == expected);
    ASSERT_EQ(seen.Reports.size(), 1u) << "only the outer stream is tested";
    EXPECT_EQ(seen.Reports[0].Offset, 1000);
    EXPECT_EQ(seen.Reports[0].Outcome, TCandidateOutcome::Kept);
    EXPECT_EQ(seen.Stats.Sized, 1);
  }
}

}  // namespace
