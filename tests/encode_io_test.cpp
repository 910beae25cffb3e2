// encode_io_test.cpp - encode reads ahead and writes behind on threads of their own: the bytes still
// arrive in order however the input hands them out, a failure of the input or the output reaches the
// run at the point where it happened, and what was written before it is a prefix of the container.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "buffers/stream.h"
#include "encoder/encode.h"
#include "standin/standin_sample_data.h"
#include "support/codec_fixture.h"
#include "support/codec_test_fixture.h"
#include "support/harness.h"
#include "support/scripted_streams.h"

namespace {

std::string input_with_streams() {
  std::string s;
  for (uint64_t i = 0; i < 12; i++) {
    const std::vector<uint8_t> text = standin::make_sample(standin::SampleKind::text, 50000 + 9000 * i, i);
    s += std::string(3000 * i + 1, 'q') + make_stream(std::string(text.begin(), text.end()));
  }
  // Past the first window and its look-ahead, so that a window is written before the input fails.
  return s + std::string(static_cast<size_t>(100) << 20, 'z');
}

// Hands out the input in pieces of varying size, and fails at read AFailAt (0: never).
TScriptedInput piece_input(const std::string& AData, int AFailAt) {
  return TScriptedInput(
      AData, {.Piece = [](int64_t ARead) { return static_cast<size_t>(1 + (ARead * 7919) % 70000); },
              .FailAtRead = AFailAt});
}

class EncodeIo : public StandinFixture {};

TEST_F(EncodeIo, PiecesOfAnySizeGiveTheSameContainer) {
  const std::string input = input_with_streams();
  TScriptedInput in = piece_input(input, 0);
  TScriptedOutput out;
  Encode(in, out, 4);
  EXPECT_TRUE(out.Bytes == encode_bytes(input, 4));
}

TEST_F(EncodeIo, AFailureOfTheInputOrTheOutputEndsTheRunAfterAPrefix) {
  const std::string input = input_with_streams();
  const std::string whole = encode_bytes(input, 4);
  struct Case {
    int fail_read;      // 0: the input does not fail
    size_t output_cap;  // bytes the output takes
  };
  for (const Case c : {Case{2600, SIZE_MAX}, Case{3, SIZE_MAX}, Case{0, 5000}, Case{0, 20 << 20}}) {
    TScriptedInput in = piece_input(input, c.fail_read);
    TScriptedOutput out(c.output_cap);
    EXPECT_THROW(Encode(in, out, 4), EStreamError) << c.fail_read << " " << c.output_cap;
    EXPECT_LT(out.Bytes.size(), whole.size());
    EXPECT_TRUE(whole.compare(0, out.Bytes.size(), out.Bytes) == 0) << "what was written is a prefix";
    if (c.fail_read == 2600) {
      EXPECT_GT(out.Bytes.size(), 0u) << "the windows before the failure went out";
    }
  }
}

}  // namespace
