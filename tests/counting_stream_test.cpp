// counting_stream_test.cpp - the counting stream: around a stream it counts what the pipeline really
// moved, and as a sink it counts a whole container that it does not keep.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "buffers/counting_stream.h"
#include "buffers/stream.h"
#include "encoder/encode.h"
#include "support/codec_fixture.h"
#include "support/codec_test_fixture.h"
#include "support/harness.h"
#include "support/test_data.h"

namespace {

class CountingStream : public StandinFixture {};

// Encode reads its input and writes its container through counting streams: the counts are the input's
// length and the container's, and the container is the one written without them; a sink in place of
// the output counts the same length.
TEST_F(CountingStream, CountsWhatEncodeReadsAndWrites) {
  const std::string input = lzlift_test::text(3000, 1) + make_stream(lzlift_test::text(100000, 2)) + "end";
  const std::string expected = encode_bytes(input, 2);
  TMemoryStream source, target;
  load_stream(source, input);
  std::atomic<int64_t> read{0}, written{0};
  TCountingStream countedSource(source, read), countedTarget(target, written);
  Encode(countedSource, countedTarget, 2);
  EXPECT_EQ(read.load(), static_cast<int64_t>(input.size()));
  EXPECT_EQ(written.load(), static_cast<int64_t>(expected.size()));
  EXPECT_TRUE(stream_bytes(target) == expected);

  TMemoryStream again;
  load_stream(again, input);
  std::atomic<int64_t> sunk{0};
  TCountingStream sink(sunk);
  Encode(again, sink, 2);
  EXPECT_EQ(sunk.load(), static_cast<int64_t>(expected.size()));
  char byte;
  EXPECT_EQ(sink.Read(&byte, 1), 0) << "a sink holds nothing to read";
}

}  // namespace
