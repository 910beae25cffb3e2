// scan_window_test.cpp - streams are looked for only at offsets inside the window being scanned: a
// stream that starts in the next window belongs to that window, though its bytes are already in the
// look-ahead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container/container_format.h"
#include "encoder/encode.h"
#include "support/codec_fixture.h"
#include "support/codec_test_fixture.h"
#include "support/container_oracle.h"
#include "support/encode_fixture.h"
#include "support/encode_reports.h"
#include "support/test_data.h"

namespace {

constexpr auto& text = lzlift_test::text_without_block_starts;

class EncodeScanWindow : public StandinFixture {};

// The first window goes out as a raw block of all its bytes; the stream is found, once, in the second.
TEST_F(EncodeScanWindow, AStreamBelongsToTheWindowItStartsIn) {
  const std::string decoded = text(50000, 23);
  const std::string stream = make_stream(decoded);
  const auto window = static_cast<size_t>(CHUNKSIZE);
  for (const size_t into_second : {size_t{0}, size_t{1000}}) {
    SCOPED_TRACE("stream " + std::to_string(into_second) + " bytes into the second window");
    const std::string input = std::string(window + into_second, 'x') + stream + std::string(500, 'y');
    TReportsSeen seen;
    const std::string container = without_check_records(encode_string(input, 2, &seen));
    const std::string expected =
        container_parts::raw_block(input.substr(0, window)) +
        container_parts::one_stream_group(decoded, std::string(into_second, 'x'), std::string(500, 'y')) +
        container_parts::end();
    EXPECT_TRUE(container == expected)
        << "container of " << container.size() << " bytes, expected " << expected.size();
    ASSERT_EQ(seen.Reports.size(), 1u);
    EXPECT_EQ(seen.Reports[0].Offset, static_cast<int64_t>(window + into_second));
    EXPECT_EQ(static_cast<int>(seen.Reports[0].Outcome), static_cast<int>(TCandidateOutcome::Kept));
  }
}

}  // namespace
