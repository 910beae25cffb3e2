// encode_library_results_test.cpp - a hostile library: results that no buffer holds (0x7FFFFFFF, one
// byte more than the room, negative) are never lengths to read by. Encode keeps no candidate whose
// compress or decompress result is not what was asked and still passes every byte through; decode
// fails with a report. Under the sanitizers a read past a buffer would fail the run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/oodle_dll.h"
#include "encoder/encode.h"
#include "standin/standin_codec.h"
#include "standin/standin_sample_data.h"
#include "support/codec_fixture.h"
#include "support/container_oracle.h"
#include "support/harness.h"
#include "support/processor_counts.h"

namespace {

// What the hostile entry points return instead of the stand-in's result: a fixed value, or the
// length asked (decompress) or the room (compress) plus an offset.
struct THostile {
  bool relative = false;
  int64_t value = 0;
};
THostile g_compress, g_decompress;
bool g_compress_hostile = false, g_decompress_hostile = false;

int32_t hostile_result(const THostile& h, int64_t base) {
  return static_cast<int32_t>(h.relative ? base + h.value : h.value);
}

int32_t hostile_compress(int32_t codec, const void* src, int32_t len, void* dst, int32_t level,
                         const TOodleLZ_CompressOptions* options, const void*, int32_t) {
  standin::CompressOptions copy;
  std::memcpy(&copy, options, sizeof copy);
  const int32_t real = standin::compress(codec, src, len, dst, level, &copy);
  if (!g_compress_hostile || real <= 0) return real;
  return hostile_result(g_compress, OodleDLL::CompressRoom(len));
}

int32_t hostile_decompress(const void* comp, int32_t comp_size, void* raw, int32_t raw_len, int32_t, int32_t,
                           int32_t, void*, int32_t, void*, void*, void*, int32_t, int32_t) {
  const int32_t real = standin::decompress(comp, comp_size, raw, raw_len);
  if (!g_decompress_hostile || real <= 0) return real;
  return hostile_result(g_decompress, raw_len);
}

std::string stream_rich(std::string* decoded_first) {
  return stream_rich_input({.Tail = "end"}, decoded_first);
}

struct TCase {
  const char* name;
  THostile result;
};
const TCase CASES[] = {
    {"0x7FFFFFFF", {false, 0x7FFFFFFF}},
    {"one more than asked", {true, 1}},
    {"negative", {false, -5}},
};

class LibraryResults : public ::testing::Test {
 protected:
  void SetUp() override { OodleDLL::Bind(hostile_compress, hostile_decompress); }
  void TearDown() override {
    g_compress_hostile = g_decompress_hostile = false;
    unbind_codec();
  }
};

TEST_F(LibraryResults, EncodeKeepsNoCandidateWhoseResultIsNotWhatWasAsked) {
  std::string first;
  const std::string input = stream_rich(&first);
  ASSERT_NE(encode_bytes(input, 2).find(first), std::string::npos) << "the honest library keeps the streams";
  for (bool compress_side : {true, false}) {
    for (const auto& c : CASES) {
      g_compress_hostile = compress_side;
      g_decompress_hostile = !compress_side;
      (compress_side ? g_compress : g_decompress) = c.result;
      for (int32_t processors : lzlift_test::PROCESSOR_COUNTS) {
        const std::string container = encode_bytes(input, processors);
        const std::string what = std::string(compress_side ? "compress " : "decompress ") + c.name;
        EXPECT_EQ(container.find(first), std::string::npos) << what;
        std::string restored;
        EXPECT_TRUE(read_container_plainly(reinterpret_cast<const uint8_t*>(container.data()),
                                           container.size(), &restored))
            << what;
        EXPECT_TRUE(restored == input) << what;
      }
    }
  }
}

TEST_F(LibraryResults, DecodeFailsWhenTheCompressResultIsNotAStream) {
  std::string first;
  const std::string input = stream_rich(&first);
  const std::string container = encode_bytes(input, 1);
  ASSERT_NE(container.find(first), std::string::npos);
  g_compress_hostile = true;
  for (const auto& c : CASES) {
    g_compress = c.result;
    for (int32_t processors : lzlift_test::PROCESSOR_COUNTS) {
      const DecodeOutcome d = decode_bytes(container, processors);
      EXPECT_FALSE(d.succeeded) << c.name << ", " << processors;
      EXPECT_NE(d.error.find("Cannot rebuild "), std::string::npos) << c.name << ": " << d.error;
      EXPECT_TRUE(input.compare(0, d.out.size(), d.out) == 0) << c.name << ": what was written is a prefix";
    }
  }
}

}  // namespace
